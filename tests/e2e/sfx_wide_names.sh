#!/usr/bin/env bash
# Names the ANSI code page cannot spell (Wine's default locale: code page
# 1252). A self-extractor with a Chinese name in a Greek folder extracts,
# silently and through the dialog, into Greek destinations: typed into the
# destination box, and from %APPDATA% (set to a Greek folder in the
# environment, which is how a Greek user profile reaches the program) through
# a script in a Unicode comment; it runs its Greek-named Setup program with
# the command tail and makes a shortcut. A volume set, in both namings, runs
# from a Cyrillic folder; a tree deeper than 260 characters extracts. Under
# the Windows 98 settings the same runs with ANSI names work as before, and
# the deep tree fails the way it always did there.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"
set -e

recorder=$win_build/e2e/record_run.exe
[ -f "$recorder" ] || { echo "FAILED: $recorder is not built"; exit 1; }

# The bench's code page: the OEM one of a Western locale (437 or 850) goes
# with the ANSI code page 1252, which has no Greek, Cyrillic or Chinese.
codepage=$("$wine_run" cmd /c chcp | tr -d '\r' | grep -o '[0-9]*$')
check "the bench runs a Western code page ($codepage)" test "$codepage" = 437 -o "$codepage" = 850

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
# A file of UTF-16 text (low byte first) holds it.
holds_utf16() { python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$1" "$2"; }
line_of() { sed -n "$2p" "$1" | tr -d '\r'; }

program="πρόγραμμα.exe"
mkdir -p "$work/payload/Υπο φάκελος"
printf 'chinese\n' > "$work/payload/中文.txt"
printf 'nested\n' > "$work/payload/Υπο φάκελος/ένα.txt"
cp "$recorder" "$work/payload/$program"

# Each run gets its own links folder in the programs menu of the prefix.
links="BixWide-$$"
prefix=$("$wine_run" --prefix)
cleanup_links() { find "$prefix/drive_c/users" -maxdepth 8 -type d -name "$links" -exec rm -rf {} + 2>/dev/null || true; }
trap 'cleanup_links; [ -s "$work/status" ] || end_sfx; rm -rf "$work"' EXIT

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

appdata="$work/Προφίλ Ελένη/AppData"
mkdir -p "$appdata"
status=$(cd "$work" && APPDATA=$(winpath "$appdata") exit_code_of "$sfx" /s)
dest="$appdata/Εφαρμογή"
check "silent run from the Greek folder exits 0 (got $status)" test "$status" = 0
check "silent run: every file arrives" diff -r "$work/payload" "$dest" --exclude=ran.txt
check "Setup ran from the destination" test "$(line_of "$dest/ran.txt" 1)" = "$(winpath "$dest")\\$program"
check "Setup got its parameters and the command tail" contains "$(line_of "$dest/ran.txt" 2)" 'άλφα "β γ" /s'
check "sfxname is the module's true path" test "$(line_of "$dest/ran.txt" 3)" = "$(winpath "$sfx")"
link=$(find "$prefix/drive_c/users" -path "*/$links/Συντόμευση.lnk" 2>/dev/null | head -1)
check "the shortcut is made under its Greek name" test -n "$link"
check "the shortcut names the Greek target" holds_utf16 "$link" "$(winpath "$dest")\\$program"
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
  status=$(cd "$folder/вывод" && exit_code_of "$folder/набор.exe" /s)
  check "$naming naming: the set extracts from the Cyrillic folder (exit $status)" test "$status" = 0
  check "$naming naming: the file is whole" cmp "$work/random/данные.bin" "$folder/вывод/данные.bin"
done

# --- A tree deeper than the short-path limit, silently.
deep=""
for part in a b c d e f; do deep="$deep/$(printf "$part%.0s" $(seq 1 70))"; done
mkdir -p "$work/deep$deep"
printf 'deep\n' > "$work/deep$deep/file.txt"
make_sfx "$work/deep.exe" "$work/deep/."
mkdir "$work/long"
full="$(winpath "$work/long")$(printf '%s' "$deep" | tr / '\\')\\file.txt"
check "the deep path is longer than 259 characters (${#full})" test "${#full}" -gt 259
status=$(cd "$work/long" && exit_code_of "$work/deep.exe" /s)
check "the deep tree extracts silently (exit $status)" test "$status" = 0
check "the deep file is whole" cmp "$work/deep$deep/file.txt" "$work/long$deep/file.txt"

# --- The Windows 98 settings: ANSI names as before.
export BIX_WINVER=win98
mkdir -p "$work/ansi/payload" "$work/ansi/out dir"
printf 'plain\n' > "$work/ansi/payload/caf$(printf '\xc3\xa9').txt"
cp "$recorder" "$work/ansi/payload/run.exe"
printf 'Setup=run.exe one "two three"\n' > "$work/ansi/script.txt"
make_sfx "$work/ansi/setup.exe" --comment-file "$work/ansi/script.txt" "$work/ansi/payload/."
status=$(cd "$work/ansi/out dir" && exit_code_of "$work/ansi/setup.exe" /s)
check "98: the ANSI self-extractor exits 0 (got $status)" test "$status" = 0
check "98: every file arrives" diff -r "$work/ansi/payload" "$work/ansi/out dir" --exclude=ran.txt
check "98: Setup ran with its parameters" contains "$(line_of "$work/ansi/out dir/ran.txt" 2)" 'one "two three" /s'
for naming in new old; do
  folder="$work/ansi/set $naming"
  mkdir -p "$folder/out"
  make_sfx "$folder/set.exe" --volume-size 60k --volume-naming "$naming" "$work/random/."
  status=$(cd "$folder/out" && exit_code_of "$folder/set.exe" /s)
  check "98: the $naming volume set extracts (exit $status)" test "$status" = 0
done
mkdir "$work/long98"
start_sfx "$work/long98" "$work/deep.exe" /s
check "98: the deep tree ends with the summary box" probe wait Error 60
check "98: the log says the file cannot be created" contains "$(probe text "$title" 103)" "Cannot create"
probe command Error 1 > /dev/null 2>&1 || true
probe command "$title" 1 > /dev/null 2>&1 || true
status=$(finish_sfx 60)
check "98: the deep tree still fails with the create error's code (got $status)" test "$status" = 9
unset BIX_WINVER

finish
