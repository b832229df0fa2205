#!/usr/bin/env bash
# How much the start dialog costs when a self-extractor holds many small
# files: the same self-extractor runs hidden (/s) and with its dialog showing
# the log and the progress (the archive's script says Silent, so the dialog
# starts by itself and closes when done), in turn, under Wine. Prints each
# run's seconds and the ratio of the medians, dialog / hidden.
#
#   bench/sfx_dialog.sh [FILES [FOLDERS [PAIRS]]]   (default 20000 40 2)
#
# The self-extractor has a name of its own, so that scripts which end
# programs by name on the same Wine bench leave it alone.
# Needs build/native/bixarc and build/win32/bixsfx.exe (scripts/build native
# win32); BIX_WINE_ROOT chooses the Wine prefixes as for scripts/wine-run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-20000}
folders=${2:-40}
pairs=${3:-2}
wine_run=$repo/scripts/wine-run
bixarc=$repo/build/native/bixarc
# BIX_SFX_MODULE names another module to measure (an older build, say).
module=${BIX_SFX_MODULE:-$repo/build/$("$wine_run" --flavour)/bixsfx.exe}
for program in "$bixarc" "$module"; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "missing $program: run scripts/build first" >&2; exit 2; }
done
DISPLAY=$("$wine_run" --display)
export DISPLAY

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# FILES files of 20 to 400 bytes, spread over FOLDERS folders.
python3 - "$work/src" "$files" "$folders" <<'PY'
import os, random, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
for i in range(files):
    folder = os.path.join(root, "folder%03d" % (i % folders))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.txt" % i), "w") as f:
        f.write(("line %d of file %d\n" % (i, i)) * rng.randint(1, 20))
PY
printf 'Silent\r\n' > "$work/script.txt"
"$bixarc" create --sfx="$module" --comment-file "$work/script.txt" "$work/many-small-files.exe" "$work/src/." > /dev/null
echo "self-extractor: $files files in $folders folders, $(stat -c %s "$work/many-small-files.exe") bytes"

# run KIND: extracts into a new folder; prints the wall seconds it took and
# the processor seconds of the program (user + system; the shared Wine
# server and the X server are not counted).
run() {
  local kind=$1 dest=$work/out-$1 status=0 args=()
  [ "$kind" = hidden ] && args=(/s)
  rm -rf "$dest"
  mkdir "$dest"
  (cd "$dest" && /usr/bin/time -f "%e %U %S" -o "$work/time" "$wine_run" "$work/many-small-files.exe" "${args[@]}") \
    > /dev/null 2>&1 || status=$?
  local got
  got=$(find "$dest" -type f | wc -l)
  if [ "$status" != 0 ] || [ "$got" != "$files" ]; then
    echo "$kind run: exit code $status, $got of $files files" >&2
    exit 1
  fi
  awk '{ printf "%.1f %.1f\n", $1, $2 + $3 }' "$work/time"
}

hidden=()
dialog=()
for ((i = 1; i <= pairs; i++)); do
  h=$(run hidden)
  d=$(run dialog)
  hidden+=("${h% *}")
  dialog+=("${d% *}")
  echo "pair $i: hidden ${h% *} s (cpu ${h#* } s), dialog ${d% *} s (cpu ${d#* } s)"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
h=$(median "${hidden[@]}")
d=$(median "${dialog[@]}")
echo "median wall: hidden $h s, dialog $d s, dialog / hidden $(echo "scale=2; $d / $h" | bc)"
