# Shared by the archiver's end-to-end scripts: the archiver under test (the
# script's first argument, else build/native/bixarc), a scratch folder,
# no password in the environment, the check counter.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bixarc=${1:-${BIX_BUILD_DIR:-$repo/build}/native/bixarc}
[ -x "$bixarc" ] || { echo "no archiver at $bixarc"; exit 1; }
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
unset BIXARC_PASSWORD
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
finish() {
  if [ "$failures" -gt 0 ]; then echo "$failures check(s) failed"; exit 1; fi
  echo "all checks passed"
}
