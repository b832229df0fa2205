#!/usr/bin/env bash
# bixsfx.exe starts, reads its silent switch and ends with the exit code of
# the run: silent with -s or /s (no window, Install pressed by itself), the
# start dialog otherwise, and 255 when the user cancels before Install.
source "$(dirname "$0")/common.bash"
set -e  # a failing step ends the run

# A self-extractor with one small file: the module alone has no archive to
# read and would stop at its error message.
mkdir "$work/payload"
echo "payload" > "$work/payload/readme.txt"
"$build/native/bixarc" create --sfx="$win_build/bixsfx.exe" "$work/setup.exe" "$work/payload/." > /dev/null
cd "$work"

# Each silent run extracts into a folder of its own (a second run into the
# same folder would ask about the existing file).
for switch in /s -S; do
  folder=$work/run-${switch//[\/-]/}
  mkdir "$folder"
  check "'setup.exe $switch' runs silently and exits 0" \
    test "$(cd "$folder" && exit_code_of "$work/setup.exe" "$switch")" = 0
  check "'setup.exe $switch' extracts its file" test -f "$folder/readme.txt"
done

# Without the switch, or with a longer word, the start dialog is shown and
# waits for the user; Escape cancels it.
title="Bixarc self-extracting archive"
# The last case: the program quotes the argument with a blank, so the /s
# stands inside quotes on the command line.
for args in "" "/sx" "/d 'a /s'"; do
  eval "set -- $args"
  status_file=$work/status
  ( status=0; "$wine_run" setup.exe "$@" > /dev/null 2>&1 || status=$?; echo "$status" > "$status_file" ) &
  runner=$!
  if window=$(wait_for_window "$title" 30); then
    echo "ok: 'setup.exe $args' shows the start dialog"
    xdotool windowfocus --sync "$window" key Escape || true
  else
    echo "FAILED: 'setup.exe $args' shows the start dialog"
    failures=$((failures + 1))
  fi
  for _ in $(seq 1 100); do [ -s "$status_file" ] && break; sleep 0.2; done
  if [ ! -s "$status_file" ]; then
    end_program setup.exe
  fi
  wait "$runner" || true
  check "'setup.exe $args' cancelled before Install exits 255" test "$(cat "$status_file" 2>/dev/null)" = 255
  rm -f "$status_file"
done

finish
