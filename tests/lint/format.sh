#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted as .clang-format says.
#
# usage: format.sh SOURCE_DIR [CLANG_FORMAT]
set -euo pipefail
cd "$1"
clang_format=${2:-clang-format}

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.cc' '*.hpp' '*.h')
if ((${#files[@]} == 0)); then
    echo "no tracked C++ files found in $1" >&2
    exit 1
fi
"$clang_format" --dry-run --Werror "${files[@]}"
echo "formatted: ${files[*]}"
