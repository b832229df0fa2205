#!/usr/bin/env bash
# bixsfx.exe starts, reads its silent switch and ends with the exit code of
# the run: silent with -s or /s (no window, Install pressed by itself), the
# start dialog otherwise, and 255 when the user cancels before Install.
source "$(dirname "$0")/common.bash"

cp "$build/win32/bixsfx.exe" "$work/setup.exe"
cd "$work"

for switch in /s -S; do
  check "'setup.exe $switch' runs silently and exits 0" test "$(exit_code_of setup.exe "$switch")" = 0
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
    WINEDEBUG=-all WINEPREFIX=${BIX_WINE_ROOT:-$HOME/.cache/bixarc-wine}/prefix-${BIX_WINVER:-win10} wine taskkill /f /im setup.exe > /dev/null 2>&1 || true
  fi
  wait "$runner" || true
  check "'setup.exe $args' cancelled before Install exits 255" test "$(cat "$status_file" 2>/dev/null)" = 255
  rm -f "$status_file"
done

finish
