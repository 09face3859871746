#!/usr/bin/env bash
# scripts/format-check on files made for it beside a copy of the tree's .clang-format: a file
# as clang-format lays it out passes, one laid out otherwise is listed (names with blanks and
# apostrophes included), and a missing clang-format is said with exit 2.
#
#   format_check_test.sh FORMAT_CHECK SOURCE_DIR
set -euo pipefail
check=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

cp "$source/.clang-format" "$work/.clang-format"
cat >"$work/raw.cpp" <<'CPP'
#include <vector>
namespace   demo {
int  sum( const std::vector<int>&v ){int s=0;for(int x:v) s+=x;return s;}
}
CPP
clang-format --style=file "$work/raw.cpp" >"$work/laid out.cpp"
cp "$work/raw.cpp" "$work/it's raw.cpp"

run() { if out=$("$check" "$@" 2>/dev/null); then rc=0; else rc=$?; fi; }

run "$work/laid out.cpp"
[ "$rc" = 0 ] && [ -z "$out" ] || fail "a laid-out file: exit $rc, listed: $out"

run "$work/laid out.cpp" "$work/raw.cpp" "$work/it's raw.cpp"
[ "$rc" = 1 ] || fail "two files that differ: exit $rc, not 1"
expected=$(printf '%s\n' "$work/it's raw.cpp" "$work/raw.cpp" | sort)
[ "$out" = "$expected" ] || fail "listed:"$'\n'"$out"$'\n'"not:"$'\n'"$expected"

if CLANG_FORMAT="$work/no-such-clang-format" "$check" "$work/raw.cpp" >/dev/null 2>&1; then rc=0; else rc=$?; fi
[ "$rc" = 2 ] || fail "without clang-format: exit $rc, not 2"

[ "$failures" = 0 ] || exit 1
echo "format-check lists what differs"
