#!/usr/bin/env bash
# Signs the test agent programs of a Windows build for the end-to-end tests, with throwaway keys
# made on the spot: the setup program accepts only programs signed by its build's publisher.
#
#   tests/e2e/sign-agents.sh OUTDIR WINDOWS_BUILD_DIR
#
# Writes into OUTDIR (the service double's --downloads folder):
#   agent.exe watchdog.exe tray.exe                   signed by CN=Quelvar Test Publisher
#   agent-unsigned.exe watchdog-unsigned.exe ...      as built, without a signature
#   agent-foreign.exe watchdog-foreign.exe ...        signed by CN=Someone Else
#   agent-unit.exe                                    signed by OU=Quelvar Test Publisher, no CN
#   agent-exits.exe agent-500.exe                     the misbehaving agents, signed by the publisher
#   watchdog-restarts.exe                             a watchdog that starts the agent again when it
#                                                     is gone, signed by the publisher
# The keys and certificates (valid for one day) stay in OUTDIR/keys; none is ever committed.
# The signatures carry no timestamp, so nothing is fetched from the network.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 OUTDIR WINDOWS_BUILD_DIR" >&2
    exit 2
fi
out="$1"
agents="$2/tests/agents"
publisher="Quelvar Test Publisher"
foreigner="Someone Else"

missing=()
command -v openssl >/dev/null || missing+=(openssl)
command -v osslsigncode >/dev/null || missing+=(osslsigncode)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for program in quelvar_test_agent quelvar_test_agent_exits quelvar_test_agent_500 quelvar_test_idle \
    quelvar_test_watchdog; do
    if [ ! -f "$agents/$program.exe" ]; then
        echo "$agents/$program.exe is missing: build the Windows tree first" >&2
        exit 1
    fi
done

mkdir -p "$out/keys"
chmod 700 "$out/keys"
log="$out/keys/sign.log"
: >"$log"

# A self-signed code-signing certificate for one day: $1 = file stem, $2 = subject.
make_certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 \
        -subj "$2" \
        -addext "keyUsage=critical,digitalSignature" \
        -addext "extendedKeyUsage=codeSigning" \
        -addext "basicConstraints=critical,CA:FALSE" \
        -keyout "$out/keys/$1.key" -out "$out/keys/$1.crt" >>"$log" 2>&1
}

# $1 = certificate stem, $2 = input, $3 = output.
sign() {
    rm -f "$3"
    osslsigncode sign -certs "$out/keys/$1.crt" -key "$out/keys/$1.key" -h sha256 \
        -n "Quelvar" -in "$2" -out "$3" >>"$log" 2>&1
}

make_certificate publisher "/CN=$publisher"
make_certificate foreign "/CN=$foreigner"
# The publisher's name where a certificate without a common name would show it instead.
make_certificate unit "/OU=$publisher"

declare -A built=(
    [agent]=quelvar_test_agent
    [watchdog]=quelvar_test_idle
    [tray]=quelvar_test_idle
)
for name in agent watchdog tray; do
    input="$agents/${built[$name]}.exe"
    sign publisher "$input" "$out/$name.exe"
    sign foreign "$input" "$out/$name-foreign.exe"
    cp "$input" "$out/$name-unsigned.exe"
done
sign unit "$agents/quelvar_test_agent.exe" "$out/agent-unit.exe"
sign publisher "$agents/quelvar_test_agent_exits.exe" "$out/agent-exits.exe"
sign publisher "$agents/quelvar_test_agent_500.exe" "$out/agent-500.exe"
sign publisher "$agents/quelvar_test_watchdog.exe" "$out/watchdog-restarts.exe"

echo "signed test agents in $out"
