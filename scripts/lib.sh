# Shared by the project's scripts: package installation and the build trees.
# shellcheck shell=bash

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELVAR_BUILD_DIR:-$root/build}"

# Debian 12 packages that building and testing need.
packages=(
    cmake ninja-build g++ make
    libboost1.81-dev nlohmann-json3-dev googletest libcurl4-openssl-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 util-linux iproute2 curl bc
    openssl osslsigncode
    afl++
    chromium fonts-dejavu-core
)

log() { printf '\n==> %s\n' "$*"; }

apt_install() {
    log "installing $*"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

ensure_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"
    # Node.js may come from elsewhere than Debian (with its own npm): only when there is none
    # are Debian's packages installed.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        apt_install nodejs npm
    fi
}

# The browser tests' one npm package (playwright-core, pinned by tests/browser/package-lock.json).
# It drives Debian's Chromium; no browser is ever downloaded.
ensure_browser_driver() {
    local dir="$root/tests/browser"
    if [ ! -d "$dir/node_modules/playwright-core" ] ||
        [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
        log "installing the browser tests' npm packages"
        (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    fi
}

# Settings of the Windows build that the tests and the demo drive: the service double answers
# on these loopback origins.
test_api_base="http://127.0.0.1:7480"
test_site_origin="http://127.0.0.1:7481"
test_publisher="Quelvar Test Publisher"

build_windows() {
    log "building the Windows program ($build/windows)"
    cmake -S "$root" -B "$build/windows" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DQUELVAR_API_BASE="$test_api_base" -DQUELVAR_SITE_ORIGIN="$test_site_origin" \
        -DQUELVAR_AGENT_PUBLISHER="$test_publisher" >/dev/null
    cmake --build "$build/windows" -j"$(nproc)"
}

# Native build: $1 = tree name, further arguments go to cmake.
build_native() {
    local tree="$1"
    shift
    log "building natively ($build/$tree)"
    cmake -S "$root" -B "$build/$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$build/$tree" -j"$(nproc)"
}

# Runs a command in a network namespace of its own (loopback only) when this machine allows it,
# so that nothing else on the host can hold the ports the program needs.
isolated() {
    if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
        unshare -n bash -c 'ip link set lo up && exec "$@"' isolated "$@"
    else
        "$@"
    fi
}
