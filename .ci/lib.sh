# shellcheck shell=bash
# What .ci/run and .ci/odd-environment share. Each sets step to the name of
# what it is doing, for the FAIL line.

fail() {
    echo "FAIL: ${step:-${0##*/}}: $*" >&2
    exit 1
}

# Fails if the folders named are not empty: expect_nothing_left WHEN FOLDER...
expect_nothing_left() {
    local when=$1 left
    shift
    left=$(find "$@" -mindepth 1 -maxdepth 1 | tr '\n' ' ')
    [ -z "$left" ] || fail "$when, the tests left: $left"
}
