#!/usr/bin/env bash
# Names the ANSI code page cannot spell (Wine's default locale: code page
# 1252). A self-extractor with a Chinese name in a Greek folder extracts,
# silently and through the dialog, into Greek destinations: typed into the
# destination box, and from %APPDATA% (set to a Greek folder in the
# environment, which is how a Greek user profile reaches the program) through
# a script in a Unicode comment; it runs its Greek-named Setup program with
# the command tail and makes a shortcut. A volume set, in both namings, runs
# from a Cyrillic folder; a tree nested to about 1,000 characters extracts
# into a destination of about 400 and a Delete removes it. Under the Windows
# 98 settings the same runs with ANSI names work as before, and the deep tree
# and the long destination fail the way they always did there.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"
set -e

recorder=$win_build/e2e/record_run.exe
[ -f "$recorder" ] || { echo "FAILED: $recorder is not built"; exit 1; }


hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
# A file of UTF-16 text (low byte first) holds it.
holds_utf16() { python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$1" "$2"; }
line_of() { sed -n "$2p" "$1" | tr -d '\r'; }
# The Setup program runs on after the self-extractor has ended: its record
# is awaited (up to 30 seconds) before it is read.
await_record() {
  local i
  for ((i = 0; i < 150; i++)); do
    [ -s "$1" ] && sleep 0.5 && return 0
    sleep 0.2
  done
  return 1
}

program="πρόγραμμα.exe"
mkdir -p "$work/payload/Υπο φάκελος"
printf 'chinese\n' > "$work/payload/中文.txt"
printf 'nested\n' > "$work/payload/Υπο φάκελος/ένα.txt"
cp "$recorder" "$work/payload/$program"

# Each run gets its own links folder in the programs menu of the prefix.
links="BixWide-$$"
prefix=$("$wine_run" --prefix)
cleanup_links() { find "$prefix/drive_c/users" -maxdepth 8 -type d -name "$links" -exec rm -rf {} + 2>/dev/null || true; }

# The user's profile folders reach a program through the session's
# environment, which Wine builds from the registry (an APPDATA of the Unix
# environment is replaced): a Greek profile is given there for the run and
# the prefix's own is put back afterwards.
reg_appdata() { "$wine_run" reg "$@" > /dev/null 2>&1; }
saved_appdata=$("$wine_run" reg query 'HKCU\Volatile Environment' /v APPDATA 2>/dev/null | tr -d '\r' |
                sed -n 's/.*APPDATA *REG_SZ *//p')
restore_appdata() {
  [ -z "$saved_appdata" ] || reg_appdata add 'HKCU\Volatile Environment' /v APPDATA /d "$saved_appdata" /f
}
trap 'restore_appdata; cleanup_links; [ -s "$work/status" ] || end_sfx; rm -rf "$work"' EXIT

# --- From %APPDATA% through the script, silently.
cat > "$work/script.txt" <<EOF
Path=%APPDATA%\\Εφαρμογή
Setup=$program άλφα "β γ"
Shortcut=P,$program,$links,Περιγραφή,Συντόμευση
EOF
greek_folder="$work/Ελληνικά dir"
mkdir -p "$greek_folder"
sfx="$greek_folder/安装程序.exe"
make_sfx "$sfx" --comment-file "$work/script.txt" "$work/payload/."

appdata="$work/Προφίλ Ελένη/AppData/Roaming"
mkdir -p "$appdata"
check "the Greek profile is set" test -n "$saved_appdata"
reg_appdata add 'HKCU\Volatile Environment' /v APPDATA /d "$(winpath "$appdata")" /f
status=$(cd "$work" && exit_code_of "$sfx" /s)
restore_appdata
dest="$appdata/Εφαρμογή"
check "silent run from the Greek folder exits 0 (got $status)" test "$status" = 0
check "its Setup program runs" await_record "$dest/ran.txt"
check "silent run: every file arrives" diff -r "$work/payload" "$dest" --exclude=ran.txt
check "Setup ran from the destination" test "$(line_of "$dest/ran.txt" 1)" = "$(winpath "$dest")\\$program"
check "Setup got its parameters and the command tail" contains "$(line_of "$dest/ran.txt" 2)" 'άλφα "β γ" /s'
check "sfxname is the module's true path" test "$(line_of "$dest/ran.txt" 3)" = "$(winpath "$sfx")"
check "the ANSI code page is 1252, which has no Greek, Cyrillic or Chinese" test "$(line_of "$dest/ran.txt" 4)" = 1252
link=$(find "$prefix/drive_c/users" -path "*/$links/Συντόμευση.lnk" 2>/dev/null | head -1)
check "the shortcut is made under its Greek name" test -n "$link"
check "the shortcut names the Greek target" holds_utf16 "$link" "$program"
check "the shortcut names the Greek target's folder" holds_utf16 "$link" "Εφαρμογή"
cleanup_links

# --- Through the dialog, into a typed Greek destination (set in the box
# through its window, as typing would), with parents still to be made.
printf 'Setup=%s τυπωμένο\n' "$program" > "$work/typed.txt"
make_sfx "$greek_folder/διάλογος.exe" --comment-file "$work/typed.txt" "$work/payload/."
typed="$work/Τύπος/Νέος φάκελος"
start_sfx "$work" "$greek_folder/διάλογος.exe"
check "the start dialog appears" probe wait "$title" 30
check "the destination is typed" probe settexthex "$title" 101 "$(hex "$(winpath "$typed")")"
probe command "$title" 1
check "Install exits 0" test "$(finish_sfx 60)" = 0
check "its Setup program runs" await_record "$typed/ran.txt"
check "the dialog run extracts into the typed folder" diff -r "$work/payload" "$typed" --exclude=ran.txt
check "its Setup ran there" test "$(line_of "$typed/ran.txt" 1)" = "$(winpath "$typed")\\$program"
check "its Setup got its parameter" contains "$(line_of "$typed/ran.txt" 2)" "τυπωμένο"

# --- A volume set in a Cyrillic folder, in both namings.
mkdir -p "$work/random"
head -c 150000 /dev/urandom > "$work/random/данные.bin"
for naming in new old; do
  folder="$work/Кириллица $naming"
  mkdir -p "$folder/вывод"
  make_sfx "$folder/набор.exe" --volume-size 60k --volume-naming "$naming" "$work/random/."
  volumes=$(ls "$folder" | grep -c набор)
  check "$naming naming: the set has several volumes ($volumes)" test "$volumes" -ge 3
  first=$(ls "$folder"/набор*.exe)  # набор.part1.exe in the new naming
  status=$(cd "$folder/вывод" && exit_code_of "$first" /s)
  check "$naming naming: the set extracts from the Cyrillic folder (exit $status)" test "$status" = 0
  check "$naming naming: the file is whole" cmp "$work/random/данные.bin" "$folder/вывод/данные.bin"
done

# --- Long paths: a tree nested to about 1,000 characters (names of the
# format's length) into a destination of about 400, silently and through the
# dialog, and removed again by a script's Delete.
deep_payload="$work/deep"
deep=$(printf 'a%.0s' {1..200})
for part in b c d; do deep="$deep/$(printf "$part%.0s" {1..230})"; done
deep="$deep/$(printf 'e%.0s' {1..90})"
mkdir -p "$deep_payload/$deep"
printf 'deep\n' > "$deep_payload/$deep/file.txt"
head -c 300000 /dev/urandom > "$deep_payload/$deep/packed.bin"
printf 'top\n' > "$deep_payload/top.txt"
check "the deepest stored name is about 1,000 characters (${#deep})" test "${#deep}" -gt 980
make_sfx "$work/deep.exe" "$deep_payload/."
# A destination of about 400 characters: three names of 120 below the scratch folder.
long_dest() {
  local path="$work/$1"
  for part in x y z; do path="$path/$(printf "$part%.0s" {1..120})"; done
  echo "$path"
}
silent_dest=$(long_dest silent)
check "the destination is about 400 characters" test "$(winpath "$silent_dest" | wc -m)" -gt 390
printf 'Path=%s\n' "$(winpath "$silent_dest")" > "$work/deep-script.txt"
make_sfx "$work/deep-path.exe" --comment-file "$work/deep-script.txt" "$deep_payload/."
status=$(cd "$work" && exit_code_of "$work/deep-path.exe" /s)
check "the deep tree extracts silently into the long destination (exit $status)" test "$status" = 0
check "silently: every file arrives whole" diff -r "$deep_payload" "$silent_dest"

# (The script names the destination: Wine's destination box takes a text
# set from outside only as wide as the box, though typing scrolls on.)
dialog_dest=$(long_dest dialog)
printf 'Path=%s\n' "$(winpath "$dialog_dest")" > "$work/dialog-script.txt"
make_sfx "$work/deep-dialog.exe" --comment-file "$work/dialog-script.txt" "$deep_payload/."
start_sfx "$work" "$work/deep-dialog.exe"
check "the start dialog appears" probe wait "$title" 30
check "the dialog shows the long destination" test "$(probe text "$title" 101)" = "$(winpath "$dialog_dest")"
probe command "$title" 1
check "through the dialog: Install exits 0" test "$(finish_sfx 60)" = 0
check "through the dialog: every file arrives whole" diff -r "$deep_payload" "$dialog_dest"

printf 'keep\n' > "$work/keep.txt"
printf 'Path=%s\nDelete=%s\n' "$(winpath "$silent_dest")" "${deep%%/*}" > "$work/delete-script.txt"
make_sfx "$work/delete.exe" --comment-file "$work/delete-script.txt" "$work/keep.txt"
status=$(cd "$work" && exit_code_of "$work/delete.exe" /s)
check "the Delete run exits 0 (got $status)" test "$status" = 0
# (A tree that cannot be removed is moved aside under a .tmp name instead.)
check "Delete removes the deep tree, leaves the rest and extracts its own file" \
  test "$(ls -A "$silent_dest" | tr '\n' ' ')" = "keep.txt top.txt "

# --- The Windows 98 settings: ANSI names as before.
export BIX_WINVER=win98
mkdir -p "$work/ansi/payload" "$work/ansi/out dir"
printf 'plain\n' > "$work/ansi/payload/caf$(printf '\xc3\xa9').txt"
cp "$recorder" "$work/ansi/payload/run.exe"
printf 'Setup=run.exe one "two three"\n' > "$work/ansi/script.txt"
make_sfx "$work/ansi/setup.exe" --comment-file "$work/ansi/script.txt" "$work/ansi/payload/."
status=$(cd "$work/ansi/out dir" && exit_code_of "$work/ansi/setup.exe" /s)
check "98: the ANSI self-extractor exits 0 (got $status)" test "$status" = 0
check "98: its Setup program runs" await_record "$work/ansi/out dir/ran.txt"
check "98: every file arrives" diff -r "$work/ansi/payload" "$work/ansi/out dir" --exclude=ran.txt
check "98: Setup ran with its parameters" contains "$(line_of "$work/ansi/out dir/ran.txt" 2)" 'one "two three" /s'
mkdir -p "$work/ansi/random"
cp "$work/random/данные.bin" "$work/ansi/random/data.bin"
for naming in new old; do
  folder="$work/ansi/set $naming"
  mkdir -p "$folder/out"
  make_sfx "$folder/set.exe" --volume-size 60k --volume-naming "$naming" "$work/ansi/random/."
  status=$(cd "$folder/out" && exit_code_of "$(ls "$folder"/set*.exe)" /s)
  check "98: the $naming volume set extracts (exit $status)" test "$status" = 0
  check "98: the $naming volume set's file is whole" cmp "$work/ansi/random/data.bin" "$folder/out/data.bin"
done
mkdir "$work/long98"
start_sfx "$work/long98" "$work/deep.exe" /s
check "98: the deep tree ends with the summary box" probe wait Error 60
check "98: the log says the file cannot be created" contains "$(probe text "$title" 103)" "Cannot create"
probe command Error 1 > /dev/null 2>&1 || true
probe command "$title" 1 > /dev/null 2>&1 || true
status=$(finish_sfx 60)
check "98: the deep tree still fails with the create error's code (got $status)" test "$status" = 9
start_sfx "$work" "$work/deep-path.exe" /s
check "98: the long destination is refused with a message box" probe wait Error 60
check "98: the box says the folder cannot be entered" contains "$(probe text Error 65535)" "$(winpath "$silent_dest")"
probe command Error 1 > /dev/null 2>&1 || true
status=$(finish_sfx 60)
check "98: the long destination ends with the warning code (got $status)" test "$status" = 1
unset BIX_WINVER

finish
