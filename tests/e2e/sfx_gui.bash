# Shared by the self-extractor's GUI scripts (sourced after common.bash):
# making self-extractors, running them in the background, and driving and
# reading their dialogs through tests/e2e/helpers/dialog_probe.c.
bixarc=$build/native/bixarc
module=$win_build/bixsfx.exe
probe_exe=$win_build/e2e/dialog_probe.exe
shots=$repo/build/e2e-shots
mkdir -p "$shots"
title="Bixarc self-extracting archive"

sfx_name=
end_sfx() {
  [ -n "$sfx_name" ] || return 0
  end_program "$sfx_name"
}
# A self-extractor still running when the script ends is ended with it.
trap '[ -s "$work/status" ] || end_sfx; rm -rf "$work"' EXIT

# Console output under Wine ends lines with CR LF; the CRs are dropped.
probe() { "$wine_run" "$probe_exe" "$@" | tr -d '\r'; }

# make_sfx OUT [bixarc create options] PATH...
make_sfx() {
  local out=$1
  shift
  "$bixarc" create --sfx="$module" "$out" "$@" > "$work/bixarc.log" 2>&1 || { cat "$work/bixarc.log"; return 1; }
}

# damage_sfx EXE: spoils bytes near the end of EXE, made by make_sfx from a
# folder whose last entry is the text of seq 1 3000: its packed data.
damage_sfx() {
  python3 - "$1" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
for i in range(len(data) - 120, len(data) - 60):
    data[i] ^= 0x55
open(path, 'wb').write(data)
PY
}

# start_sfx DIR EXE [ARGS...]: runs EXE with DIR as current folder, in the background.
start_sfx() {
  local dir=$1
  shift
  sfx_name=$(basename "$1")
  rm -f "$work/status"
  ( cd "$dir" && { status=0; "$wine_run" "$@" > "$work/sfx-output.txt" 2>&1 || status=$?; echo "$status" > "$work/status"; } ) &
  sfx_runner=$!
}

# finish_sfx SECONDS: waits for the program of start_sfx; prints its exit code,
# or "hung" after ending it when it did not end in time.
finish_sfx() {
  local i
  for ((i = 0; i < $1 * 5; i++)); do
    [ -s "$work/status" ] && break
    sleep 0.2
  done
  if [ ! -s "$work/status" ]; then
    end_sfx
    wait "$sfx_runner" 2>/dev/null || true
    echo hung
    return
  fi
  wait "$sfx_runner" 2>/dev/null || true
  cat "$work/status"
}

# shot NAME: a picture of the screen, for a person to look at.
shot() { sleep 0.5; import -window root "$shots/$1.png"; }

# contains TEXT PATTERN: fixed-string search. (Not a pipe into grep -q: it
# may quit before the text is written, and pipefail turns that into a miss.)
contains() { [[ "$1" == *"$2"* ]]; }

# Pixels of the log's error colour (dark red 160, 0, 0) in a picture.
red_pixels() {
  convert "$1" -format %c histogram:info:- | awk '/#A00000/ { sub(":", "", $1); n += $1 } END { print n + 0 }'
}

# not_again TITLE: true when no window TITLE shows up within 3 seconds.
not_again() { probe gone "$1" 5 && ! probe wait "$1" 3; }
