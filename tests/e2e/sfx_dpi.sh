#!/usr/bin/env bash
# The start dialog on high-DPI screens: at 96, 144 and 192 dots per inch
# (Wine's LogPixels), and at 144 with the size factors of a message block,
# the side picture fills the frame that the dialog lays out for it; after a
# change of DPI (WM_DPICHANGED) it is drawn again for the frame the system
# gave it. Screenshots: build/e2e-shots/dpi-*.png.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"

# A bench of its own: the DPI is a setting of the Wine prefix, and the dialog
# at 192 dpi needs a larger screen than the shared bench's.
export BIX_WINE_ROOT=$work/wine BIX_SCREEN=1600x1200
unset DISPLAY
DISPLAY=$("$wine_run" --display) || { echo "FAILED: no X display for the private bench"; exit 1; }
export DISPLAY
"$wine_run" --prefix > /dev/null || { echo "FAILED: no Wine prefix for the private bench"; exit 1; }
trap '[ -s "$work/status" ] || end_sfx; "$wine_run" --stop; chmod -R u+rwx "$work"; rm -rf "$work"' EXIT

picture=$repo/resources/side.bmp
mkdir -p "$work/src"
seq 1 2000 > "$work/src/b.txt"
make_sfx "$work/plain.exe" "$work/src/."
key() { python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(("".join(sys.argv[1:4])).encode("latin-1")))' "$1" "$2" "$3"; }
printf '***messages***\r\n%s="120*110"\r\n' "$(key '$' STARTDLG "")" > "$work/factors.txt"
make_sfx "$work/factors.exe" --messages "$work/factors.txt" "$work/src/."

# The picture's frame on the screen: its control's top left corner (the
# control takes the size of the bitmap set in it, so its size is no
# witness) and the template's 61 x 186 dialog units, measured on the text
# area beside it (from 6 to 75 units across) and the progress bar below it
# (whose bottom is the frame's).
frame() {
  local px py tx ty tw th bx by bw bh sx sy sw sh
  read -r px py _ _ <<< "$(probe rect "$title" 105)"
  read -r tx ty tw th <<< "$(probe rect "$title" 103)"
  read -r bx by bw bh <<< "$(probe rect "$title" 104)"
  read -r sx sy sw sh <<< "$(probe screenrect "$title" 105)"
  echo "$sx $sy $(( (tx - px) * 61 / 69 )) $(( by + bh - py ))"
}

# Cases: name | dpi | program
while IFS='|' read -r name dpi program; do
  "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null 2>&1
  mkdir -p "$work/run"
  start_sfx "$work/run" "$work/$program"
  if ! probe wait "$title" 30; then
    check "$name: the start dialog appears" false
    finish_sfx 10 > /dev/null
    continue
  fi
  read -r fx fy fw fh <<< "$(frame)"
  shot "$name"
  check "$name: the side picture fills its frame ($fx $fy $fw $fh)" \
    python3 "$repo/tests/e2e/helpers/picture_fill.py" "$shots/$name.png" "$fx" "$fy" "$fw" "$fh" "$picture"
  if [ "$name" = dpi-144 ]; then
    # As the system does on a move to a screen of lower DPI: the frame
    # shrinks, then the dialog hears of the new DPI. (Wine may map the size
    # asked for between the two programs' DPI settings: the frame is the
    # size the control took.)
    probe resize "$title" 105 $(( fw * 3 / 4 )) $(( fh * 3 / 4 ))
    read -r _ _ nw nh <<< "$(probe rect "$title" 105)"
    check "$name: the frame shrank for the test ($fw x $fh -> $nw x $nh)" test "$nw" -lt $(( fw * 9 / 10 ))
    probe post "$title" 0x2E0 $(( 108 << 16 | 108 ))
    sleep 1
    shot "$name-changed"
    check "$name: after WM_DPICHANGED the picture fills its new frame ($nw x $nh)" \
      python3 "$repo/tests/e2e/helpers/picture_fill.py" "$shots/$name-changed.png" "$fx" "$fy" "$nw" "$nh" "$picture"
  fi
  probe command "$title" 2
  check "$name: Cancel exits 255" test "$(finish_sfx 30)" = 255
done <<'CASES'
dpi-96|96|plain.exe
dpi-144|144|plain.exe
dpi-144-factors|144|factors.exe
dpi-192|192|plain.exe
CASES

finish
