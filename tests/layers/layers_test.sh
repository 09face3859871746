#!/usr/bin/env bash
# The include rules of scripts/check-layers: the source tree keeps them, and each kind of
# include that breaks one is found in a small tree made for it (and allowed ones are not).
#
#   layers_test.sh CHECK_LAYERS SOURCE_DIR
set -euo pipefail
check=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

if ! out=$("$check" "$source"); then
  fail "the source tree breaks the layers:"$'\n'"$out"
fi

# file in the made tree | the include it holds | 1 when the check must refuse it
cases=(
  "merge/merge_run.cpp|merge_ui/status_dialog.h|1"
  "merge/entry_points.cpp|merge_ui/merge_sheet.h|1"
  "merge/pin_list_expand.cpp|platform/ui/messages.h|1"
  "merge/merge_run.cpp|platform/ui/constants.h|0"
  "merge/merge_run.cpp|libs/tollivar/migrate.h|0"
  "project/file.cpp|server/messages.h|1"
  "project/db/db_writer.cpp|interfaces/messages.h|0"
  "programs/sync-demo/main.cpp|tests/libs/ostlin/support/sample_model.h|1"
  "programs/sync-demo/main.cpp|libs/samples/sample_model.h|0"
  "platform/win/file.h|libs/ostlin/model.h|1"
  "libs/fenwold/db_datastore.cpp|project/project_impl.h|1"
  "merge_ui/status_dialog.cpp|merge/merge_windows.h|0"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file include refused <<<"$c"
  tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  printf '// A file.\n#include <vector>\n\n#include "%s"\n' "$include" >"$tree/$file"
  if out=$("$check" "$tree"); then rc=0; else rc=$?; fi
  if [ "$refused" = 1 ]; then
    [ "$rc" = 1 ] || fail "$file including $include: exit $rc, not 1"
    grep -qF "$file:4: " <<<"$out" || fail "$file including $include: not named with its line in: $out"
  else
    [ "$rc" = 0 ] || fail "$file including $include was refused: $out"
  fi
done
[ "$failures" = 0 ] || exit 1
echo "all include rules hold"
