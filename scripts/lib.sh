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
    chromium fonts-dejavu-core
)

# Each step with the time since the script began, so a slow run shows where it went.
log() { printf '\n==> %s  [%dm%02ds]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

apt_install() {
    log "installing $*"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# The packages that the release build needs: the Windows build tree (which holds the test
# programs too, hence googletest), signing and the report.
release_packages=(
    cmake ninja-build git libboost1.81-dev nlohmann-json3-dev googletest
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 openssl osslsigncode
)

# Installs those of the given Debian packages that are missing.
ensure_debian_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"
}

ensure_packages() {
    ensure_debian_packages "${packages[@]}"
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
# on these loopback origins. The tree also builds the program that a test can cut off at named
# points (QuelvarSetupInterruptible); the product and the release program never can.
test_api_base="http://127.0.0.1:7480"
test_site_origin="http://127.0.0.1:7481"
test_publisher="Quelvar Test Publisher"

# The scripts' trees compile each target's files in batches (CMake's unity build): the headers of
# Boost.Asio and Beast, nlohmann/json, GoogleTest and the standard library are parsed once a batch
# instead of once a file, a third to a half less compile work for a tree. CMake's own default
# compiles file by file, as a developer's tree does: a file that builds only on what an earlier
# file of its batch included shows there.
unity_build=(-DCMAKE_UNITY_BUILD=ON)

# The Windows build tree, with the test settings; arguments go to cmake. It links the release
# program too, from the same objects (scripts/release).
configure_windows() {
    cmake -S "$root" -B "$build/windows" -G Ninja "${unity_build[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DQUELVAR_API_BASE="$test_api_base" -DQUELVAR_SITE_ORIGIN="$test_site_origin" \
        -DQUELVAR_AGENT_PUBLISHER="$test_publisher" -DQUELVAR_INTERRUPTIBLE_PROGRAM=ON "$@" >/dev/null
}

# Builds the given targets of the Windows tree, or all of them.
build_windows() {
    log "building the Windows programs ($build/windows)"
    configure_windows
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --build "$build/windows" -j"$(nproc)" "${targets[@]}"
}

# Native build: $1 = tree name, further arguments go to cmake.
configure_native() {
    local tree="$1"
    shift
    cmake -S "$root" -B "$build/$tree" -G Ninja "${unity_build[@]}" -DCMAKE_BUILD_TYPE=Debug "$@" \
        >/dev/null
}

# Builds a native tree: all of it, or only the targets named in native_targets (an array the
# caller sets, for trees that run just some of what the project builds).
build_native() {
    log "building natively ($build/$1)"
    configure_native "$@"
    local targets=()
    [ -z "${native_targets+x}" ] || targets=(--target "${native_targets[@]}")
    cmake --build "$build/$1" -j"$(nproc)" "${targets[@]}"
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

# Starts QuelvarSetup.exe in a new sandbox Wine prefix under $1 (a folder of the caller's) and
# waits until it opens its wizard page; sets WINEPREFIX (for the caller's cleanup), and
# setup_port, setup_token and setup_pid (the program's Linux process: under Wine a Windows
# program is one, its threads Linux threads). The browser launcher is the recording stand-in.
start_setup_under_wine() {
    local sandbox="$1"
    export WINEPREFIX="$sandbox/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot -i >"$sandbox/wineboot.log" 2>&1 </dev/null
    wineserver -w
    rm -f "$WINEPREFIX/dosdevices/z:"
    local drive_c="$WINEPREFIX/drive_c"
    local system32="$drive_c/windows/system32"
    mkdir -p "$drive_c/setup"
    cp "$build/windows/tests/standins/rundll32.exe" "$system32/rundll32.exe"
    cp "$build/windows/src/QuelvarSetup.exe" "$drive_c/setup/"
    wineserver -p
    # Without the override Wine runs its built-in rundll32 over the replaced file.
    wine reg add 'HKCU\Software\Wine\DllOverrides' /v rundll32.exe /d native /f >/dev/null 2>&1
    wine 'C:\setup\QuelvarSetup.exe' >"$sandbox/setup.out" 2>&1 </dev/null &
    local calls="$system32/rundll32-calls.txt"
    for _ in $(seq 1 150); do [ -s "$calls" ] && break; sleep 0.2; done
    local url
    url="$(cut -f2 "$calls" 2>/dev/null | head -1)"
    setup_port="$(sed -nE 's/.*port=([0-9]+).*/\1/p' <<<"$url")"
    setup_token="$(sed -nE 's/.*token=([0-9a-f]+).*/\1/p' <<<"$url")"
    setup_pid="$(pgrep -f 'C:\\setup\\QuelvarSetup.exe' | head -1)"
    if [ -z "$setup_port" ] || [ -z "$setup_token" ] || [ -z "$setup_pid" ]; then
        echo "the program did not open the browser:"
        cat "$sandbox/setup.out"
        return 1
    fi
}
