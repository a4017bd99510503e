#!/bin/sh
# Runs a Windows program under Wine: run-under-wine.sh PROGRAM [ARGUMENT...]
# WINE and WINESERVER name Wine's programs, WINEPREFIX the folder of its state.
#
# Wine's server and its system programs (services.exe, explorer.exe and more)
# start with the first Windows program of a session, keep the standard streams
# they were given, and outlive that program. Whoever reads its output through a
# pipe would then wait for them too. So when no server runs for this prefix,
# one is started here, and the system programs with it, on /dev/null; the server
# ends 20 seconds after the last program that uses it. The first start also
# makes the prefix. Wine's temporary files go in the prefix too.
set -eu
wine=${WINE:-wine}
wineserver=${WINESERVER:-wineserver}
mkdir -p "${WINEPREFIX:?names the folder that holds the state of Wine}/tmp"
TMPDIR=$WINEPREFIX/tmp
export TMPDIR
# The server exits with status 0 when it has started, and with 2 when another
# already runs for the prefix.
if "$wineserver" -p20 </dev/null >/dev/null 2>&1; then
    "$wine" wineboot </dev/null >/dev/null 2>&1
fi
exec "$wine" "$@"
