#!/usr/bin/env bash
# Configures a parent project that takes gradebook in, with add_subdirectory and
# with FetchContent, and with testing on and GoogleTest hidden from it. Checks
# that it configures, that the only test it has is its own, that the only
# target it gets from gradebook is the program, built in gradebook's folder of
# its build tree, that its cache holds none of gradebook's developer options,
# and that its install puts nothing of gradebook's in place unless it sets
# GRADEBOOK_INSTALL to ON, and then the program alone, in bin.
#
# usage: subproject.sh SOURCE_DIR [CMAKE] [CTEST]
#
# It works in a new folder in TMPDIR, which it removes when it ends.
set -euo pipefail
unset CDPATH
source_dir=$1
cmake=${2:-cmake}
ctest=${3:-ctest}

work=$(mktemp -d "${TMPDIR:-/tmp}/gradebook-subproject.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    printf 'FAIL (%s): %s\n' "$via" "$*" >&2
    exit 1
}

# Runs a step of the parent's build with its output in a log, shown on failure.
logged() {
    local log=$work/$via-$1.log
    shift
    "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        return 1
    }
}

# Everything under an install prefix, folders too, relative to it, sorted and
# separated by blanks; nothing when the prefix was not made.
installed_files() {
    [ ! -d "$1" ] || (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
}

# The build targets that a parent project gets from gradebook: the program alone.
expected_targets=gradebook

for via in add_subdirectory FetchContent; do
    build=$work/$via
    # A REQUIRED find_package of a disabled package fails the configure.
    logged configure "$cmake" -S "$source_dir/tests/packaging/parent" -B "$build" \
        -DPARENT_TAKES_SOURCE_DIR="$source_dir" -DPARENT_TAKES_VIA="$via" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON || fail "the parent project does not configure"

    tests=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
    [ "$tests" = parent.own ] || fail "the parent project has these tests, not only its own: $tests"

    targets=$(sort -u "$build/gradebook-targets.txt" | sed '/^$/d' | tr '\n' ' ' | sed 's/ $//')
    [ "$targets" = "$expected_targets" ] ||
        fail "the parent project gets the targets ${targets:-none}, not $expected_targets alone"

    # Of gradebook's settings, the parent's cache holds only the one it may set.
    options=$(sed -n 's/^\(GRADEBOOK_[A-Za-z0-9_]*\):.*/\1/p' "$build/CMakeCache.txt" | sort)
    [ "$options" = GRADEBOOK_INSTALL ] ||
        fail "the parent project's cache holds other settings of gradebook than GRADEBOOK_INSTALL:" \
            "${options//$'\n'/, }"

    logged build "$cmake" --build "$build" || fail "the parent project does not build"
    # gradebook's folder in the parent's build tree, and in it the program, or
    # its configuration's folder under a multi-config generator.
    case $via in
    add_subdirectory) landing=gradebook ;;
    FetchContent) landing=_deps/gradebook-build ;;
    esac
    built=""
    [ ! -d "$build/$landing" ] ||
        built=$(cd "$build/$landing" &&
            find . -maxdepth 2 -type f \( -name gradebook -o -name gradebook.exe \))
    [ -n "$built" ] || fail "the program was not built in $landing/ of the parent's build tree"
    logged install "$cmake" --install "$build" --prefix "$work/prefix-$via" ||
        fail "the parent project does not install"
    installed=$(installed_files "$work/prefix-$via")
    [ -z "$installed" ] || fail "the parent project installs something of gradebook's: $installed"

    # Asked for, the install rule puts the program in bin. A multi-config
    # generator builds Debug by default but installs Release, so both name it.
    prefix=$work/prefix-$via-install-on
    logged configure-install-on "$cmake" -S "$source_dir/tests/packaging/parent" -B "$build" \
        -DGRADEBOOK_INSTALL=ON ||
        fail "the parent project does not configure with GRADEBOOK_INSTALL=ON"
    logged build-install-on "$cmake" --build "$build" --config Release ||
        fail "the parent project does not build with GRADEBOOK_INSTALL=ON"
    logged install-on "$cmake" --install "$build" --config Release --prefix "$prefix" ||
        fail "the parent project does not install with GRADEBOOK_INSTALL=ON"
    installed=$(installed_files "$prefix")
    case $installed in
    "bin bin/gradebook" | "bin bin/gradebook.exe") ;;
    *)
        fail "with GRADEBOOK_INSTALL=ON, the parent project installs, not bin/gradebook alone:" \
            "${installed:-nothing}"
        ;;
    esac
    printf 'ok (%s): the parent project gets only %s and GRADEBOOK_INSTALL, built in %s/,' \
        "$via" "$targets" "$landing"
    printf ' has only its own test, and installs nothing unless asked, then only %s\n' "${installed##* }"
done
