#!/usr/bin/env bash
# Fails when a Windows program imports a DLL that is not part of Windows itself,
# such as a MinGW runtime DLL that would have to stand beside it.
#
# usage: windows_imports.sh OBJDUMP PROGRAM
set -euo pipefail
objdump=$1
program=$2

dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || {
    echo "FAIL: $program imports no DLL at all; is it a Windows program?" >&2
    exit 1
}
# KERNEL32 and the C runtime of Windows (msvcrt, or the Universal CRT).
foreign=$(grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$' <<<"$dlls" || true)
if [ -n "$foreign" ]; then
    printf 'FAIL: %s needs DLLs that Windows does not have:\n%s\n' "$program" "$foreign" >&2
    exit 1
fi
printf 'ok: %s imports only %s\n' "$program" "$(tr '\n' ' ' <<<"$dlls")"
