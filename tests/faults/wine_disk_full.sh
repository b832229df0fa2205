#!/usr/bin/env bash
# A full disk under Wine: drive Q: of a private Wine prefix is a 64 KB
# tmpfs. The archiver for Windows extracts a stored archive onto it without
# a terminal, so the write-error question is answered Cancel: the run must
# report the write error and end with code 5, the file before stays intact
# and the half-written file is deleted by the Windows backend. (Retry, which
# asks again, is tested natively in tests/faults/faults_test.cpp.)
#
# Usage: tests/faults/wine_disk_full.sh [BIXARC_EXE]   (default: the bench's flavour)
# Needs root (mount): without it the test fails, saying so.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
wine_run=$repo/scripts/wine-run
exe=${1:-$repo/build/$("$wine_run" --flavour)/bixarc.exe}
exe=$(realpath "$exe" 2> /dev/null || echo "$exe")
[ -f "$exe" ] || { echo "FAILED: $exe is not built"; exit 1; }
work=$(mktemp -d /tmp/bix-winefull.XXXXXX)
export BIX_WINE_PREFIX=$work/prefix WINEDEBUG=-all
cleanup() {
  WINEPREFIX=$BIX_WINE_PREFIX wineserver -k > /dev/null 2>&1
  umount "$work/small" 2> /dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/small" "$work/src"
if ! mount -t tmpfs -o size=64k tmpfs "$work/small" 2> /dev/null; then
  echo "FAILED: cannot mount a small tmpfs here (needs root)"
  exit 1
fi
# A private prefix of the program's architecture, with Q: on the small disk.
prefix=$("$wine_run" --prefix "$exe") || exit 1
ln -s "$work/small" "$prefix/dosdevices/q:"

python3 - "$work/src" <<'PY'
import os, random, sys
d = sys.argv[1]
random.seed(1)
open(os.path.join(d, "a-first.txt"), "wb").write(b"first file of the set\r\n" * 350)
open(os.path.join(d, "b-big.bin"), "wb").write(bytes(random.getrandbits(8) for _ in range(300000)))
open(os.path.join(d, "c-third.txt"), "wb").write(b"third\r\n")
PY

winpath() { local p=$1; echo "Z:${p//\//\\}"; }
archive=$(winpath "$work/full.bix")

failures=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

(cd "$work/src" && "$wine_run" "$exe" create "$archive" a-first.txt b-big.bin c-third.txt --level 0 > "$work/create.txt" 2>&1)
check "the archive is created" "[ -s '$work/full.bix' ]"

"$wine_run" "$exe" extract "$archive" -o 'Q:\' < /dev/null > "$work/out.txt" 2>&1
status=$?
sed 's/^/    /' "$work/out.txt"
check "the run ends with the write-error code 5 (got $status)" "[ $status -eq 5 ]"
check "the write error is reported" "grep -q 'Write error in the file b-big.bin' '$work/out.txt'"
check "the file before stays intact" "cmp -s '$work/src/a-first.txt' '$work/small/a-first.txt'"
check "the half-written file is deleted" "[ ! -e '$work/small/b-big.bin' ]"
check "nothing after it is written" "[ ! -e '$work/small/c-third.txt' ]"
echo "$failures failed"
[ $failures -eq 0 ]
