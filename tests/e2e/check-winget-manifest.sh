#!/usr/bin/env bash
# Checks the package manager's manifests that scripts/release wrote beside the program it signed:
#   - the installer's SHA-256 is the signed QuelvarSetup.exe's (the package manager refuses a
#     download whose hash differs, so a stale or unsigned hash fails every install);
#   - its address is https and ends in /<setup version>/QuelvarSetup.exe, the setup program's own
#     version (each release's bytes differ; an address keyed to the agent programs' version would
#     be reused, its file replaced, under manifests already published);
#   - apart from those two values and the comment on the placeholders, the manifests are the ones
#     checked in, which the unit tests read.
# Usage: check-winget-manifest.sh RELEASE_DIR SETUP_VERSION SOURCE_MANIFEST_DIR
set -euo pipefail
release="$1"
version="$2"
source="$3"
name=Quelvar.QuelvarSetup

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

written="$release/winget/$name.installer.yaml"
[ -f "$written" ] || { echo "FAIL: $written is missing" >&2; exit 1; }

value() { sed -n "s/^  $1: *//p" "$written" | tr -d '"'; }

signed_sha="$(sha256sum "$release/QuelvarSetup.exe" | cut -d' ' -f1)"
sha="$(value InstallerSha256)"
echo "InstallerSha256: $sha"
[ "$(echo "$sha" | grep -c .)" = 1 ] || fail "expected one InstallerSha256, found: ${sha:-none}"
[ "${sha,,}" = "$signed_sha" ] || fail "InstallerSha256 is not the signed program's ($signed_sha)"

url="$(value InstallerUrl)"
echo "InstallerUrl: $url"
[ "$(echo "$url" | grep -c .)" = 1 ] || fail "expected one InstallerUrl, found: ${url:-none}"
[[ "$url" == https://* ]] || fail "InstallerUrl is not https"
[[ "$url" == */"$version"/QuelvarSetup.exe ]] || fail "InstallerUrl does not carry the setup version $version"

for file in "$name.yaml" "$name.locale.en-US.yaml"; do
    cmp -s "$source/$file" "$release/winget/$file" || fail "$file differs from the checked-in one"
done
# Everything but the two values and comments, as checked in.
strip() { grep -Ev '^ *#|^  (InstallerUrl|InstallerSha256): ' "$1"; }
diff <(strip "$source/$name.installer.yaml") <(strip "$written") >&2 ||
    fail "$name.installer.yaml differs from the checked-in one in more than its address and hash"

[ "$failures" = 0 ] || exit 1
echo "ok: $written"
