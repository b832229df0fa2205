# The checks of a test script and its summary; sourced by common.bash and by
# the scripts that need no Wine bench.
failures=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports the result
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
