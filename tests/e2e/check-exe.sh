#!/usr/bin/env bash
# Checks the built QuelvarSetup.exe as Windows will load it:
#   - every DLL it imports is one that Windows lists as a KnownDLL, so the loader takes it from
#     System32 and never from the folder the program was started from (a user's Downloads, with
#     whatever DLLs lie there, while the program runs elevated); no delay-loaded imports either,
#     since those go through the ordinary search;
#   - it is a Windows GUI program (no console window flashes up);
#   - its one application manifest (RT_MANIFEST, ID 1) asks for administrator rights;
#   - it has a version resource, which Explorer and the elevation prompt show;
#   - with MAX_BYTES, it is no larger than that (the release program's size budget: users
#     download it from a web page).
# Usage: check-exe.sh OBJDUMP EXE [MAX_BYTES]
set -euo pipefail
objdump="$1"
exe="$2"
max_bytes="${3:-}"

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11 (x64),
# without the WOW64 and emulation entries, which no x64 program imports.
known="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32
msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi
user32 wldap32 ws2_32"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

headers="$(mktemp)"
manifest="$(mktemp)"
trap 'rm -f "$headers" "$manifest"' EXIT
"$objdump" -p "$exe" >"$headers"

imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' "$headers")"
[ -n "$imports" ] || fail "no import table found"
echo "imports: $(echo $imports)"
for dll in $imports; do
    base="$(echo "${dll%.[dD][lL][lL]}" | tr 'A-Z' 'a-z')"
    case " $(echo $known) " in
        *" $base "*) ;;
        *) fail "imports $dll, which is not a KnownDLL" ;;
    esac
done

delay="$(awk '/^Entry d / { print $4 }' "$headers")"
[ "$delay" = "00000000" ] || fail "has a delay-load import directory (size ${delay:-unknown})"

grep -Eq '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' "$headers" \
    || fail "subsystem is not Windows GUI: $(grep '^Subsystem' "$headers" || true)"

# The resource directory as objdump prints it: type entries at one indent, the name level
# below them, then the language level and the leaf with the data's address and size.
leaves="$(awk '
    /^The .rsrc Resource Directory section:/ { inside = 1; next }
    inside && /^[0-9a-f]+   Entry: ID: / { type = $4; sub(",", "", type) }
    inside && /^[0-9a-f]+     Entry: ID: / { name = $4; sub(",", "", name) }
    inside && /Leaf: Addr:/ && type == "0x000018" { sub(",", "", $4); sub(",", "", $6); print name, $4, $6 }
' "$headers")"
if [ "$(echo "$leaves" | grep -c .)" != 1 ]; then
    fail "expected exactly one manifest resource, found: ${leaves:-none}"
else
    read -r id addr size <<<"$leaves"
    [ "$id" = "0x000001" ] || fail "the manifest resource has ID $id, not 1"
    base="$(awk '/^ImageBase/ { print $2 }' "$headers")"
    start=$((0x$base + addr))
    "$objdump" -s -j .rsrc --start-address="$start" --stop-address=$((start + size)) "$exe" \
        | awk '/^ [0-9a-f]+ / { hex = substr($0, index($0, $1) + length($1) + 1, 35); gsub(/ /, "", hex); printf "%s", hex }' \
        | xxd -r -p >"$manifest"
    levels="$(grep -o '<requestedExecutionLevel[^>]*>' "$manifest" || true)"
    if [ "$(echo "$levels" | grep -c .)" != 1 ] || ! echo "$levels" | grep -q 'level="requireAdministrator"'; then
        fail "the manifest does not ask for administrator rights: ${levels:-no requestedExecutionLevel}"
    fi
fi

versions="$(awk '
    /^The .rsrc Resource Directory section:/ { inside = 1; next }
    inside && /^[0-9a-f]+   Entry: ID: / { type = $4; sub(",", "", type) }
    inside && /Leaf: Addr:/ && type == "0x000010" { print }
' "$headers")"
[ -n "$versions" ] || fail "has no version resource"

if [ -n "$max_bytes" ]; then
    size="$(stat -c %s "$exe")"
    echo "size: $size bytes (budget $max_bytes)"
    [ "$size" -le "$max_bytes" ] || fail "is $size bytes, over the budget of $max_bytes"
fi

[ "$failures" = 0 ] || exit 1
echo "ok: $exe"
