#!/usr/bin/env bash
# The questions the extraction asks: the password once per run (and a wrong
# one), the replace prompt's six answers with the rename dialog, and the
# next-volume prompt when a volume is missing.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"

# --- Password: asked once for two encrypted files.
mkdir -p "$work/secret-src"
seq 1 500 > "$work/secret-src/p1.txt"
seq 500 900 > "$work/secret-src/p2.txt"
echo secret > "$work/password.txt"
make_sfx "$work/secret.exe" --password-file "$work/password.txt" "$work/secret-src/."
mkdir "$work/secret-right" "$work/secret-wrong"
start_sfx "$work/secret-right" "$work/secret.exe"
probe wait "$title" 30 || true
probe command "$title" 1
check "password prompt appears" probe wait "Enter password" 30
probe settext "Enter password" 101 secret
shot password
probe command "Enter password" 1
check "the password is asked once per run" not_again "Enter password"
check "right password exits 0" test "$(finish_sfx 60)" = 0
check "right password extracts both files" diff -r "$work/secret-src" "$work/secret-right"

start_sfx "$work/secret-wrong" "$work/secret.exe"
probe wait "$title" 30 || true
probe command "$title" 1
probe wait "Enter password" 30 || true
probe settext "Enter password" 101 wrong
probe command "Enter password" 1
check "a wrong password is not asked again" not_again "Enter password"
check "wrong password: the summary box appears" probe wait Error 30
log=$(probe text "$title" 103)
check "wrong password: message 112 for each file" \
  test "$(printf '%s' "$log" | grep -c 'CRC failed in the encrypted file .* (wrong password ?)')" = 2
shot password-wrong
probe command Error 1 || true
probe command "$title" 1 || true
check "wrong password exits 3" test "$(finish_sfx 30)" = 3
check "wrong password leaves no file" test -z "$(ls -A "$work/secret-wrong")"

# --- Replace: a.txt and b.txt exist; each answer of the prompt.
mkdir -p "$work/new"
echo "new a" > "$work/new/a.txt"
echo "new b" > "$work/new/b.txt"
make_sfx "$work/replace.exe" "$work/new/."
replace=("Confirm file replace")

# run_replace NAME ANSWERS...: a fresh folder with the old files; Install, then
# one answer per prompt (108 Yes, 109 No, 110 Rename, 111 Yes to All, 112 No to
# All, 113 Cancel; "rename:NAME" renames in the rename dialog, "rename-cancel"
# cancels it). Prints nothing; the folder is $work/NAME.
run_replace() {
  local name=$1 answer
  shift
  mkdir "$work/$name"
  echo "old a" > "$work/$name/a.txt"
  echo "old b" > "$work/$name/b.txt"
  start_sfx "$work/$name" "$work/replace.exe"
  probe wait "$title" 30 || true
  probe command "$title" 1
  for answer in "$@"; do
    case "$answer" in
      rename:*)
        probe wait Rename 30 || true
        probe settext Rename 102 "${answer#rename:}"
        probe command Rename 1 ;;
      rename-cancel)
        probe wait Rename 30 || true
        probe command Rename 2
        probe gone Rename 10 || true ;;
      *)
        probe wait "${replace[0]}" 30 || true
        probe gone "${replace[0]}" 0 || sleep 0.2
        [ "$answer" = shot ] && { shot replace; continue; }
        probe command "${replace[0]}" "$answer"
        probe gone "${replace[0]}" 10 || true ;;
    esac
  done
}
content() { cat "$work/$1" 2>/dev/null; }

run_replace yes shot 108 109
check "Yes then No exits 0" test "$(finish_sfx 60)" = 0
check "Yes replaces a.txt, No keeps b.txt" test "$(content yes/a.txt)/$(content yes/b.txt)" = "new a/old b"

run_replace yes-to-all 111
check "Yes to All asks no more" not_again "${replace[0]}"
check "Yes to All exits 0" test "$(finish_sfx 60)" = 0
check "Yes to All replaces both" test "$(content yes-to-all/a.txt)/$(content yes-to-all/b.txt)" = "new a/new b"

run_replace no-to-all 112
check "No to All asks no more" not_again "${replace[0]}"
status=$(finish_sfx 60)
check "No to All ends without error (nothing extracted: warning 1)" test "$status" = 1
check "No to All keeps both" test "$(content no-to-all/a.txt)/$(content no-to-all/b.txt)" = "old a/old b"

run_replace rename 110 rename:a-new.txt 109
check "Rename exits 0" test "$(finish_sfx 60)" = 0
check "Rename extracts under the new name and keeps the old file" \
  test "$(content rename/a-new.txt)/$(content rename/a.txt)/$(content rename/b.txt)" = "new a/old a/old b"

run_replace rename-cancelled 110 rename-cancel 108 109
check "Cancel in the rename dialog asks again" test "$(finish_sfx 60)" = 0
check "after a cancelled rename Yes still replaces" test "$(content rename-cancelled/a.txt)" = "new a"

# Cancel is a user break: the dialog stays with its log and a Close button.
# until_close: waits up to 10 s for Install to become Close.
until_close() { for _ in $(seq 1 50); do [ "$(probe text "$title" 1)" = Close ] && break; sleep 0.2; done; }
run_replace cancel 113
until_close
check "after Cancel in the replace prompt Install became Close" test "$(probe text "$title" 1)" = Close
probe command "$title" 1
check "Cancel in the replace prompt exits 255" test "$(finish_sfx 60)" = 255
check "Cancel keeps both" test "$(content cancel/a.txt)/$(content cancel/b.txt)" = "old a/old b"

# --- The rename dialog, pictured.
mkdir "$work/rename-shot"
echo "old a" > "$work/rename-shot/a.txt"
echo "old b" > "$work/rename-shot/b.txt"
start_sfx "$work/rename-shot" "$work/replace.exe"
probe wait "$title" 30 || true
probe command "$title" 1
probe wait "${replace[0]}" 30 || true
probe command "${replace[0]}" 110
check "Rename opens the rename dialog with the old name" test "$(probe wait Rename 30 && probe text Rename 101)" = "a.txt"
shot rename
probe command Rename 2
probe wait "${replace[0]}" 30 || true
probe command "${replace[0]}" 113
until_close
probe command "$title" 1
finish_sfx 30 > /dev/null

# --- Next volume: the second volume is elsewhere; the prompt takes its path.
mkdir -p "$work/vol-src" "$work/vol" "$work/elsewhere" "$work/vol-out" "$work/vol-cancel"
head -c 300000 /dev/urandom > "$work/vol-src/r.bin"
( cd "$work/vol" && make_sfx multi.exe --level 0 --volume-size 200k "$work/vol-src/." )
mv "$work/vol/multi.part2.bix" "$work/vol/multi.part3.bix" "$work/elsewhere/"
start_sfx "$work/vol-out" "$work/vol/multi.part1.exe"
probe wait "$title" 30 || true
probe command "$title" 1
check "next-volume prompt appears" probe wait "Next volume is required" 30
check "the prompt names the missing volume" contains "$(probe text "Next volume is required" 101)" "multi.part2.bix"
shot next-volume
probe settext "Next volume is required" 101 "$(winpath "$work/elsewhere/multi.part2.bix")"
probe command "Next volume is required" 1
check "the volume from the new place completes the run" test "$(finish_sfx 60)" = 0
check "the file across the volumes is intact" cmp "$work/vol-src/r.bin" "$work/vol-out/r.bin"

start_sfx "$work/vol-cancel" "$work/vol/multi.part1.exe"
probe wait "$title" 30 || true
probe command "$title" 1
probe wait "Next volume is required" 30 || true
probe command "Next volume is required" 2
probe wait Error 30 && probe command Error 1
probe wait "$title" 5 && probe command "$title" 1
status=$(finish_sfx 30)
check "Cancel in the next-volume prompt fails the run" test "$status" != 0 -a "$status" != hung
check "Cancel in the next-volume prompt leaves no half-written file" test ! -e "$work/vol-cancel/r.bin"

finish
