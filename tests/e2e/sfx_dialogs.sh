#!/usr/bin/env bash
# The self-extractor as a user sees it: silent runs, the start dialog with its
# texts, Install, Browse, Cancel before and during the extraction, the licence
# dialog, and a damaged archive with its red log lines and summary.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"

mkdir -p "$work/src/sub"
echo "hello" > "$work/src/a.txt"
seq 1 3000 > "$work/src/sub/b.txt"
make_sfx "$work/plain.exe" "$work/src/."

# --- Silent mode 1: extracts, shows no window, exits 0.
mkdir "$work/silent"
( for _ in $(seq 1 40); do
    xdotool search --onlyvisible --name "^$title\$" > /dev/null 2>&1 && touch "$work/window-seen"
    sleep 0.1
  done ) &
watcher=$!
status=$(cd "$work/silent" && exit_code_of "$work/plain.exe" /s)
wait "$watcher" || true
check "silent run exits 0" test "$status" = 0
check "silent run extracts every file" diff -r "$work/src" "$work/silent"
check "silent run shows no window" test ! -e "$work/window-seen"

# --- A damaged archive in silent mode 1: the dialog appears with the red log
# line, the summary box and Close; the exit code is the checksum error's.
cp "$work/plain.exe" "$work/damaged.exe"
damage_sfx "$work/damaged.exe"
mkdir "$work/damaged"
start_sfx "$work/damaged" "$work/damaged.exe" /s
check "damaged archive: the summary box appears" probe wait Error 30
shot damaged-silent
check "damaged archive: Install became Close" test "$(probe text "$title" 1)" = Close
log=$(probe text "$title" 103)
check "damaged archive: the log names the CRC failure" contains "$log" "CRC failed in sub\\b.txt"
check "damaged archive: the error line is dark red" test "$(red_pixels "$shots/damaged-silent.png")" -gt 50
probe command Error 1 || true
probe command "$title" 1 || true
check "damaged archive: exit code 3" test "$(finish_sfx 30)" = 3

# --- A few hundred files with the dialog showing: the log, which the dialog
# writes in batches, ends with a line for every entry in the archive's order
# and then the error line of the damaged last file; the progress bar stands
# at 100 %.
mkdir -p "$work/many-src/zz"
for d in 1 2 3 4 5 6; do
  mkdir "$work/many-src/folder$d"
  for f in $(seq 1 50); do echo "file $f of folder $d" > "$work/many-src/folder$d/file$f.txt"; done
done
seq 1 3000 > "$work/many-src/zz/last.txt"
make_sfx "$work/many.exe" "$work/many-src/."
"$bixarc" list "$work/many.exe" | awk 'NR > 1 && $NF != "entries" { n = $NF; sub("/$", "", n); gsub("/", "\\", n); print "Extracting " n }' \
  > "$work/many-expected.txt"
echo 'CRC failed in zz\last.txt' >> "$work/many-expected.txt"
python3 - "$work/many.exe" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
for i in range(len(data) - 120, len(data) - 60):  # packed data of zz/last.txt
    data[i] ^= 0x55
open(path, 'wb').write(data)
PY
mkdir "$work/many"
start_sfx "$work/many" "$work/many.exe"
probe wait "$title" 30 || true
probe command "$title" 1
check "many files: the summary box appears" probe wait Error 120
probe text "$title" 103 | sed '/^$/d' > "$work/many-log.txt"
check "many files: $(wc -l < "$work/many-expected.txt") entries, every line in the log in order" \
  diff "$work/many-expected.txt" "$work/many-log.txt"
check "many files: the progress bar ends at 100 %" test "$(probe progress "$title" 104)" = 100
probe command Error 1 || true
probe command "$title" 1 || true
check "many files: exit code 3" test "$(finish_sfx 30)" = 3
check "many files: the intact files are extracted" diff -r "$work/many-src/folder6" "$work/many/folder6"

# --- The start dialog with the default text; Install extracts into the
# current folder shown as destination.
mkdir "$work/default"
start_sfx "$work/default" "$work/plain.exe"
check "start dialog appears" probe wait "$title" 30
shot start-default
check "default text is shown" contains "$(probe text "$title" 103)" "Press Install button to start extraction."
check "destination is the current folder" test "$(probe text "$title" 101)" = "$(winpath "$work/default")"
probe command "$title" 1
check "Install exits 0" test "$(finish_sfx 60)" = 0
check "Install extracts every file" diff -r "$work/src" "$work/default"

# --- A script with a title, a text and a Setup command.
printf 'Title=Demo setup\r\nText\r\n{\r\nWelcome to <b>Demo</b>.\r\n}\r\nSetup=cmd /c echo ran> setup-ran.txt\r\n' > "$work/script.txt"
make_sfx "$work/scripted.exe" --comment-file "$work/script.txt" "$work/src/."
mkdir "$work/scripted"
start_sfx "$work/scripted" "$work/scripted.exe"
check "script title names the dialog" probe wait "Demo setup" 30
shot start-script
check "script text is shown" contains "$(probe text "Demo setup" 103)" "Welcome to Demo."
probe command "Demo setup" 1
check "scripted Install exits 0" test "$(finish_sfx 60)" = 0
for _ in $(seq 1 50); do [ -e "$work/scripted/setup-ran.txt" ] && break; sleep 0.2; done
check "Setup runs after a successful Install" test -e "$work/scripted/setup-ran.txt"

# --- Cancel before Install: 255, nothing extracted, no Setup.
mkdir "$work/cancelled"
start_sfx "$work/cancelled" "$work/scripted.exe"
probe wait "Demo setup" 30 || true
probe command "Demo setup" 2
check "Cancel before Install exits 255" test "$(finish_sfx 30)" = 255
sleep 2
check "Cancel before Install extracts nothing and runs no Setup" test -z "$(ls -A "$work/cancelled")"

# --- Silent mode 2 from the script: the dialog shows and installs by itself.
printf 'Silent\r\n' > "$work/silent2.txt"
make_sfx "$work/silent2.exe" --comment-file "$work/silent2.txt" "$work/src/."
mkdir "$work/silent2"
start_sfx "$work/silent2" "$work/silent2.exe"
check "script Silent installs without a click and exits 0" test "$(finish_sfx 60)" = 0
check "script Silent extracts every file" diff -r "$work/src" "$work/silent2"

# --- The licence dialog: Decline ends with 255, Accept goes on.
printf 'License=Terms of use\r\n{\r\nYou accept <i>these</i> terms.\r\n}\r\n' > "$work/licence.txt"
make_sfx "$work/licence.exe" --comment-file "$work/licence.txt" "$work/src/."
mkdir "$work/declined" "$work/accepted"
start_sfx "$work/declined" "$work/licence.exe"
check "licence dialog appears with the script's title" probe wait "Terms of use" 30
shot licence
check "licence text is shown" contains "$(probe text "Terms of use" 101)" "You accept these terms."
probe command "Terms of use" 2
check "Decline exits 255" test "$(finish_sfx 30)" = 255
check "Decline extracts nothing" test -z "$(ls -A "$work/declined")"
start_sfx "$work/accepted" "$work/licence.exe"
probe wait "Terms of use" 30 || true
probe command "Terms of use" 1
check "Accept leads to the start dialog" probe wait "$title" 30
probe command "$title" 1
check "Accept and Install exit 0" test "$(finish_sfx 60)" = 0
check "Accept and Install extract every file" diff -r "$work/src" "$work/accepted"

# --- Browse opens the folder chooser; a typed destination is created.
mkdir "$work/browse"
start_sfx "$work/browse" "$work/plain.exe"
probe wait "$title" 30 || true
probe command "$title" 102
check "Browse opens the folder chooser" probe wait "Browse for Folder" 30
shot browse
probe command "Browse for Folder" 2 || true
probe gone "Browse for Folder" 10 || true
check "a cancelled chooser keeps the destination" \
  test "$(probe text "$title" 101)" = "$(winpath "$work/browse")"
probe settext "$title" 101 "$(winpath "$work/browse/new/deeper")"
probe command "$title" 1
check "Install into a new folder exits 0" test "$(finish_sfx 60)" = 0
check "missing folders are created" diff -r "$work/src" "$work/browse/new/deeper"

# --- Cancel during a large extraction: 255, no half-written file, no Setup.
mkdir -p "$work/big-src" "$work/big"
head -c 256M /dev/zero > "$work/big-src/big.bin"
printf 'Setup=cmd /c echo ran> setup-ran.txt\r\n' > "$work/setup-only.txt"
make_sfx "$work/big.exe" --level 0 --comment-file "$work/setup-only.txt" "$work/big-src/."
rm -rf "$work/big-src"
start_sfx "$work/big" "$work/big.exe"
probe wait "$title" 30 || true
( probe commandwhen "$title" 2 "$(winpath "$work/big/big.bin")" 60 > /dev/null 2>&1 ) &
canceller=$!
sleep 1
probe command "$title" 1
wait "$canceller" || true
check "Cancel during extraction exits 255" test "$(finish_sfx 60)" = 255
sleep 2
check "Cancel during extraction leaves no half-written file" test ! -e "$work/big/big.bin"
check "Cancel during extraction runs no Setup" test ! -e "$work/big/setup-ran.txt"
rm -f "$work/big.exe"

finish
