# Shared by every end-to-end script: paths, the Wine bench, a scratch folder,
# the checks and small helpers. Sourced first.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BIX_BUILD_DIR:-$repo/build}
wine_run=$repo/scripts/wine-run
# The Windows build under test: build/win32 where this machine runs 32-bit
# programs, else build/win64 (BIX_WINE_ARCH chooses).
windows=$("$wine_run" --flavour)
win_build=$build/$windows
DISPLAY=$("$wine_run" --display) || { echo "FAILED: the Wine bench has no X display"; exit 1; }
export DISPLAY
work=$(mktemp -d)
# (Some scripts leave read-only files behind.)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT

source "$repo/tests/e2e/checks.bash"

# Runs a command without a terminal (standard input /dev/null, output in
# out.txt and err.txt of the scratch folder); prints its exit code.
code_of() {
  local status=0
  "$@" > "$work/out.txt" 2> "$work/err.txt" < /dev/null || status=$?
  echo "$status"
}

# The same for a Windows program on the bench.
exit_code_of() { code_of "$wine_run" "$@"; }

# Ends the bench's programs named $1 (the prefix follows the flavour).
end_program() { "$wine_run" --kill "$1"; }

# The Windows name of a host path (Wine's drive Z: is the root).
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# Waits up to $2 seconds for a visible window titled exactly $1; prints its id.
wait_for_window() {
  local title=$1 seconds=$2 id
  for _ in $(seq 1 $((seconds * 5))); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1) || true
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  return 1
}
