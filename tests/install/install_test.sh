#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and uses the installed
# programs with the build and source trees hidden (a private mount namespace where the system
# allows one): registers the server, keeps a drawing in step with a project database through
# the host stand-in, reads the rows back with sqlite3, and merges a catalog made with sqlite3.
#
#   install_test.sh BUILD_DIR SOURCE_DIR MAKE_DRAWING
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) make_drawing=$3
work=$(mktemp -d)
fail() { echo "FAILED: $*" >&2; exit 1; }
# The detached server ends a little after its last client left, writing its registry and log
# as it goes: it is awaited (or stopped) before the folder it writes into is removed.
stop_servers() {
  local pids=""
  for _ in $(seq 100); do
    pids=$(pgrep -f -- "$work/the prefix/bin/harbinex20" || true)
    [ -z "$pids" ] && return 0
    sleep 0.1
  done
  kill $pids 2>/dev/null || true
  sleep 0.5
}
trap 'stop_servers; [ -n "${QOR_KEEP:-}" ] || rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/the prefix"  # the prefix moves as a whole, with a blank in its name
prefix="$work/the prefix"
for program in harbinex20 torvane-sim corvasin-merge rivlet; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
done
for file in libcorvasin.so.20 CorvasinRes.so libcorvasin_net.so CorvasinWrapper.dll; do
  [ -e "$prefix/lib/corvasin/$file" ] || fail "lib/corvasin/$file is not installed"
done
[ -f "$prefix/share/doc/harbinex/README.md" ] || fail "the documentation is not installed"
[ "$(readelf -d "$prefix/lib/corvasin/libcorvasin.so.20" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libcorvasin.so.20 ] ||
  fail "libcorvasin has no versioned SONAME"
# libcorvasin exports the engine, not the platform layers under it.
exports=$(nm -D --defined-only "$prefix/lib/corvasin/libcorvasin.so.20" | c++filt)
grep -q 'CDbMergeManager::merge(' <<<"$exports" || fail "libcorvasin does not export CDbMergeManager::merge"
for inner in 'CreateFileW(' 'ExitProcess(' 'CreateMutexW(' 'sql::Connection::' 'CDaoDatabase::'; do
  ! grep -qF " $inner" <<<"$exports" || fail "libcorvasin exports $inner"
done
# Every installed program and library finds its libraries relative to itself.
for file in "$prefix"/bin/* "$prefix"/lib/corvasin/*.so*; do
  [ -L "$file" ] && continue
  runpath=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  case "$runpath" in
    "" | '$ORIGIN'*) ;;
    *) fail "$file has the search path $runpath" ;;
  esac
  case "$runpath" in *"$build"* | *"$source"*) fail "$file searches $runpath" ;; esac
  # Everything it calls is there (the engine's export list included).
  undefined=$(ldd -r "$file" 2>&1 | grep 'undefined symbol' || true)
  [ -z "$undefined" ] || fail "$file: $undefined"
done

# The fixtures, made the way users' files come, before the trees are hidden.
plant="$work/plant's drawings [A]"
mkdir -p "$plant"
"$make_drawing" "$plant/Motor Panel.DWG"
# A component table as the catalog schema has it (docs/corvasin-merge.md).
columns="CATALOG TEXT(60) COLLATE NOCASE, MANUFACTURER TEXT(24) COLLATE NOCASE,
  DESCRIPTION TEXT(150) COLLATE NOCASE, QUERY1 TEXT(100) COLLATE NOCASE, QUERY2 TEXT(100) COLLATE NOCASE,
  MISCELLANEOUS1 TEXT(100) COLLATE NOCASE, MISCELLANEOUS2 TEXT(100) COLLATE NOCASE,
  ASSEMBLYCODE TEXT(60) COLLATE NOCASE, ASSEMBLYLIST TEXT(60) COLLATE NOCASE,
  ASSEMBLYQUANTITY TEXT(8) COLLATE NOCASE, USER1 TEXT(100) COLLATE NOCASE, USER2 TEXT(100) COLLATE NOCASE,
  USER3 TEXT(100) COLLATE NOCASE, TEXTVALUE TEXT(255) COLLATE NOCASE, WEBLINK TEXT(255) COLLATE NOCASE,
  XQBLKNAM TEXT(60) COLLATE NOCASE, SYMBOL2D LONGTEXT COLLATE NOCASE, SYMBOL3D LONGTEXT COLLATE NOCASE,
  RECNUM INTEGER PRIMARY KEY AUTOINCREMENT"
sqlite3 "$work/supplier.mdb" "CREATE TABLE RELAYS ($columns);
  INSERT INTO RELAYS (CATALOG, MANUFACTURER, DESCRIPTION) VALUES
    ('KR-100', 'KESTREL', 'Relay, 24 V'), ('KR-200', 'KESTREL', 'Relay, 230 V');"
sqlite3 "$work/catalog.mdb" "CREATE TABLE RELAYS ($columns);
  INSERT INTO RELAYS (CATALOG, MANUFACTURER, DESCRIPTION, USER1) VALUES
    ('KR-100', 'KESTREL', 'old text', 'stock 12'), ('LM-5', 'LOMOND', 'Limit switch', NULL);"

use_installed() {
  set -euo pipefail
  export PATH="$prefix/bin:/usr/bin:/bin" QOR_REGISTRY_DIR="$work/registry" QOR_RUNTIME_DIR="$work/runtime"
  export XDG_STATE_HOME="$work/state"
  unset LD_LIBRARY_PATH QOR_TIME_SCALE
  cd "$work"
  said=$(harbinex20 -RegServerPerUser)
  case "$said" in *"$prefix/bin/harbinex20 -Embedding"*) ;; *) fail "registration said: $said" ;; esac
  grep -qF "$prefix/bin/harbinex20" "$work/registry/HKEY_CURRENT_USER.txt" ||
    fail "the registry does not hold the installed path"

  coproc HOST { torvane-sim --log "$work/host.log" 2>&1; }
  ask() {
    printf '%s\n' "$1" >&"${HOST[1]}"
    local answer
    while IFS= read -r -t 60 answer <&"${HOST[0]}"; do
      case "$answer" in READY*) continue ;; esac
      printf '%s' "$answer"
      return 0
    done
    fail "no answer to: $1"
  }
  expect_ok() {
    local answer
    answer=$(ask "$1")
    case "$answer" in OK*) ;; *) fail "$1 answered: $answer" ;; esac
  }
  expect_ok 'connect Harbinex20.QorPmServer'
  expect_ok 'call AddProject $pid "PLANT" true true'
  expect_ok "call OpenProjectDb \$pid \"PLANT\" \"Microsoft.ACE.OLEDB.12.0\" \"$plant/plant.mdb\" \"\""
  expect_ok "call AddProjectFile \$pid \"PLANT\" \"$plant/Motor Panel.DWG\" 1 true"
  idle=""
  for _ in $(seq 600); do
    answer=$(ask 'call IsProjectDbIdle $pid "PLANT" $out $out')
    # The drawings known and the drawings up to date: one drawing, up to date.
    case "$answer" in "OK "*" 1 1") idle=yes; break ;; esac
    sleep 0.1
  done
  [ -n "$idle" ] || fail "the project database did not become idle: $answer"
  printf 'quit\n' >&"${HOST[1]}"
  wait "$HOST_PID" || true

  rows=$(sqlite3 "$plant/plant.mdb" "SELECT COUNT(*) FROM COMP WHERE DWGIX = 1")
  [ "$rows" -gt 0 ] || fail "no component rows for the drawing"
  name=$(sqlite3 "$plant/plant.mdb" "SELECT DWGNAME FROM FILETIME WHERE DWGIX = 1")
  [ -n "$name" ] || fail "the drawing has no FILETIME row"

  corvasin-merge merge "$work/supplier.mdb" --catalog "$work/catalog.mdb" --keep-user-fields --progress none \
    >"$work/merge.out" 2>&1 || fail "corvasin-merge: $(cat "$work/merge.out")"
  merged=$(sqlite3 "$work/catalog.mdb" "SELECT CATALOG || '=' || DESCRIPTION || '=' || IFNULL(USER1, '')
                                         FROM RELAYS ORDER BY CATALOG")
  expected=$'KR-100=Relay, 24 V=stock 12\nKR-200=Relay, 230 V=\nLM-5=Limit switch='
  [ "$merged" = "$expected" ] || fail "the merged catalog holds: $merged"
  echo "installed programs work from $prefix"
}
export -f use_installed fail
export prefix work plant build source

if unshare -m --propagation private true 2>/dev/null; then
  unshare -m --propagation private bash -c '
    mount -t tmpfs none "$build" && mount -t tmpfs none "$source" || exit 1
    use_installed'
else
  echo "no private mount namespace here: the trees stay visible" >&2
  use_installed
fi
