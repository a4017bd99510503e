#!/usr/bin/env bash
# Configures a parent project that takes gradebook in with add_subdirectory and
# has testing on, with GoogleTest hidden from it, and checks that it configures,
# that the only test it has is its own, and that its install puts nothing of
# gradebook's in place.
#
# usage: subproject_test.sh SOURCE_DIR [CMAKE] [CTEST]
set -euo pipefail
source_dir=$1
cmake=${2:-cmake}
ctest=${3:-ctest}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A REQUIRED find_package of a disabled package fails the configure.
"$cmake" -S "$source_dir/tests/subproject" -B "$work/build" \
    -DGRADEBOOK_SOURCE_DIR="$source_dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    echo "FAIL: the parent project does not configure" >&2
    exit 1
}

tests=$("$ctest" --test-dir "$work/build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
if [ "$tests" != parent.own ]; then
    printf 'FAIL: the parent project has these tests, not only its own:\n%s\n' "$tests" >&2
    exit 1
fi

"$cmake" --build "$work/build" >"$work/build.log" 2>&1 || {
    cat "$work/build.log" >&2
    echo "FAIL: the parent project does not build" >&2
    exit 1
}
"$cmake" --install "$work/build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    echo "FAIL: the parent project does not install" >&2
    exit 1
}
installed=$(find "$work/prefix" ! -type d 2>/dev/null || true)
if [ -n "$installed" ]; then
    printf 'FAIL: the parent project installs files of gradebook:\n%s\n' "$installed" >&2
    exit 1
fi
echo "ok: the parent project configures, has only its own test and installs nothing of gradebook's"
