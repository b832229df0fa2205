#!/usr/bin/env bash
# The message block changes the running dialogs: a translated Install and
# Close, the size factors of STARTDLG (120 % by 110 %), and the right-to-left
# layout.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"

# key KIND KEY DEFAULT: the record key of a text (CRC-32 as 8 hex digits).
key() { python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(("".join(sys.argv[1:4])).encode("latin-1")))' "$1" "$2" "$3"; }

check "the key of \"Close\" is 28968711" test "$(key s "" Close)" = 28968711

mkdir -p "$work/src"
seq 1 3000 > "$work/src/b.txt"
{
  printf '***messages***\r\n'
  printf '%s="Schliessen"\r\n' "$(key s "" Close)"
  printf '%s="Installieren"\r\n' "$(key '$' STARTDLG Install)"
  printf '%s="120*110"\r\n' "$(key '$' STARTDLG "")"
} > "$work/german.txt"
{
  printf '***messages***\r\n'
  printf '%s="RTL"\r\n' "$(key '$' LTR LTR)"
} > "$work/rtl.txt"
make_sfx "$work/plain.exe" "$work/src/."
make_sfx "$work/german.exe" --messages "$work/german.txt" "$work/src/."
make_sfx "$work/rtl.exe" --messages "$work/rtl.txt" "$work/src/."

# measure EXE: the client size and the Install button's rectangle and
# screen offset of the running start dialog, then Cancel.
measure() {
  mkdir -p "$work/run"
  start_sfx "$work/run" "$1"
  probe wait "$title" 30 || true
  client=$(probe rect "$title" 0)
  install=$(probe rect "$title" 1)
  install_x=$(probe screenx "$title" 1)
  cancel_x=$(probe screenx "$title" 2)
  label=$(probe text "$title" 1)
  exstyle=$(probe exstyle "$title")
  [ -n "${2:-}" ] && shot "$2"
  probe command "$title" 2
  finish_sfx 30 > /dev/null
}

measure "$work/plain.exe" start-plain
read -r _ _ width height <<< "$client"
read -r ix iy iw ih <<< "$install"
plain_install_x=$install_x
plain_cancel_x=$cancel_x

measure "$work/german.exe" start-translated
read -r _ _ width2 height2 <<< "$client"
read -r ix2 iy2 iw2 ih2 <<< "$install"
near() { local d=$(( $1 - $2 )); [ "${d#-}" -le "$3" ]; }
check "translated Install label" test "$label" = Installieren
check "client width grows to 120 % ($width -> $width2)" near "$width2" $((width * 120 / 100)) 2
check "client height grows to 110 % ($height -> $height2)" near "$height2" $((height * 110 / 100)) 2
check "Install button moves and grows with the factors ($ix $iy $iw $ih -> $install)" \
  eval 'near "$ix2" $((ix * 120 / 100)) 3 && near "$iy2" $((iy * 110 / 100)) 3 && near "$iw2" $((iw * 120 / 100)) 3 && near "$ih2" $((ih * 110 / 100)) 3'

measure "$work/rtl.exe" start-rtl
check "RTL sets the right-to-left layout" test $(( 0x$exstyle & 0x400000 )) -ne 0
check "LTR: Install left of Cancel" test "$plain_install_x" -lt "$plain_cancel_x"
check "RTL: Install right of Cancel" test "$install_x" -gt "$cancel_x"

# A damaged archive: the translated Close label after the errors.
cp "$work/german.exe" "$work/damaged.exe"
damage_sfx "$work/damaged.exe"
mkdir "$work/damaged"
start_sfx "$work/damaged" "$work/damaged.exe" /s
probe wait Error 30 || true
check "translated Close label after errors" test "$(probe text "$title" 1)" = Schliessen
shot damaged-translated
probe command Error 1 || true
probe command "$title" 1 || true
check "translated damaged run exits 3" test "$(finish_sfx 30)" = 3

finish
