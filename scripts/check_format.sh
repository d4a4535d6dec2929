#!/usr/bin/env bash
# Checks that every C and C++ source of the project is laid out as .clang-format says; with
# --fix, lays them out so. The sources are the tracked ones (git ls-files); outside a git work
# tree, those under the source folders. Generated files live in build/ and are not looked at.
# Needs clang-format 14 (Debian 12's package clang-format): other versions lay some constructs
# out differently, so without it the check is skipped (status 77).
set -euo pipefail
cd "$(dirname "$0")/.."

fix=false
[ "${1:-}" = --fix ] && fix=true

formatter=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    echo "SKIPPED: clang-format 14 not found: Debian package clang-format (Debian 12)"
    exit 77
fi

patterns=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files deleted in the work tree (not yet committed) are left out.
    mapfile -t files < <(git ls-files -- "${patterns[@]}" | while read -r f; do [ -f "$f" ] && echo "$f"; done)
else
    mapfile -t files < <(find main.cpp zr_lib platform tools tests examples bench fuzz web \
        \( -name build -o -name node_modules \) -prune -o \
        -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print | sort)
fi

if $fix; then
    "$formatter" -i "${files[@]}"
    exit 0
fi
report=$("$formatter" --dry-run -Werror "${files[@]}" 2>&1) && status=0 || status=$?
if [ "$status" != 0 ]; then
    head -n 60 <<<"$report"
    mapfile -t unformatted < <(sed -n 's/^\([^ :]*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$report" | sort -u)
    echo "${#unformatted[@]} of ${#files[@]} sources are not laid out as .clang-format says:" \
         "${unformatted[*]}. scripts/check_format.sh --fix lays them out."
    exit 1
fi
echo "${#files[@]} sources laid out as .clang-format says"
