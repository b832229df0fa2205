#!/usr/bin/env bash
# The archiver's command line, natively: round trips through create and
# extract, passwords, volume sets, an archive behind a program, damage, and
# the exit codes. Usage: bixarc_cli.sh [BIXARC]  (default: build/native/bixarc)
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/archiver.bash"
# Contents, kinds and read-only bits; file times to 100 ns. (Folder times
# change as their files are written after them.)
listing() {
  (cd "$1" && find . -mindepth 1 -type d -printf 'd %P\n' && find . -type f -printf 'f %P %s %m %TY-%Tm-%Td %TH:%TM:%TS\n') |
    sed 's/\([0-9]\{7\}\)[0-9]*$/\1/' | sort
}
same_tree() { diff <(listing "$1") <(listing "$2") && diff -r "$1" "$2" > /dev/null; }

# A tree: deep folders, empty file and folder, names outside the code pages,
# a read-only file, times with 100 ns fractions.
src=$work/src/tree
mkdir -p "$src/a/b/c/d/e/f/g/h" "$src/empty folder" "$src/日本語" "$src/Ελληνικά"
printf 'deep\n' > "$src/a/b/c/d/e/f/g/h/deep.txt"
: > "$src/empty.dat"
printf 'greek\n' > "$src/Ελληνικά/αρχείο.txt"
printf 'kanji\n' > "$src/日本語/ファイル.txt"
printf 'emoji \xf0\x9f\x98\x80\n' > "$src/😀.txt"
head -c 300000 /dev/urandom > "$src/random.bin"
seq 1 60000 > "$src/numbers.txt"
printf 'read only\n' > "$src/readonly.txt"
find "$src" -mindepth 1 -exec touch -h -d '2020-02-29 13:14:15.1234567' {} +
touch -d '2019-01-02 03:04:05.9876543' "$src/numbers.txt"
chmod a-w "$src/readonly.txt"

for method in auto lz ppmd; do
  for solid in "" --solid; do
    rm -rf "$work/x" "$work/t.bix"
    check "create --method $method $solid" [ "$(code_of "$bixarc" create "$work/t.bix" "$src" --method $method $solid)" = 0 ]
    check "extract --method $method $solid" [ "$(code_of "$bixarc" extract "$work/t.bix" -o "$work/x")" = 0 ]
    check "same tree ($method $solid)" same_tree "$work/src" "$work/x"
    check "test command ($method $solid)" [ "$(code_of "$bixarc" test "$work/t.bix")" = 0 ]
  done
done
check "list shows the Greek name" bash -c "'$bixarc' list '$work/t.bix' | grep -q 'tree/Ελληνικά/αρχείο.txt'"
check "level 0 stores" [ "$(code_of "$bixarc" create "$work/s.bix" "$src" --level 0)" = 0 ]
rm -rf "$work/x"; "$bixarc" extract "$work/s.bix" -o "$work/x" 2>/dev/null
check "stored tree" same_tree "$work/src" "$work/x"

# The comment comes back byte for byte, without a line end of its own.
printf 'Setup text: caf\xc3\xa9 \xe2\x82\xac 日本\r\nsecond line' > "$work/comment.txt"
"$bixarc" create "$work/c.bix" "$src/empty.dat" --comment-file "$work/comment.txt" 2>/dev/null
check "comment exact" cmp -s <("$bixarc" comment "$work/c.bix") "$work/comment.txt"
printf 'plain ascii' > "$work/ascii.txt"
"$bixarc" create "$work/c2.bix" "$src/empty.dat" --comment-file "$work/ascii.txt" 2>/dev/null
check "ascii comment exact" cmp -s <("$bixarc" comment "$work/c2.bix") "$work/ascii.txt"

# An empty archive: nothing extracted is a warning.
mkdir -p "$work/nothing"
check "empty archive created" [ "$(code_of "$bixarc" create "$work/e.bix" "$work/nothing/.")" = 0 ]
check "empty archive: warning" [ "$(code_of "$bixarc" extract "$work/e.bix" -o "$work/ex")" = 1 ]

# Passwords: file, environment, wrong (message 112, code 3, nothing left).
printf 'pa55 word\n' > "$work/pw"
printf 'wrong\n' > "$work/bad"
for headers in "" --encrypt-headers; do
  rm -rf "$work/x"
  check "encrypted create $headers" [ "$(code_of "$bixarc" create "$work/p.bix" "$src" --password-file "$work/pw" $headers)" = 0 ]
  check "right password $headers" [ "$(code_of "$bixarc" extract "$work/p.bix" -o "$work/x" --password-file "$work/pw")" = 0 ]
  check "same tree encrypted $headers" same_tree "$work/src" "$work/x"
  rm -rf "$work/x"
  check "password from the environment $headers" [ "$(BIXARC_PASSWORD='pa55 word' code_of "$bixarc" extract "$work/p.bix" -o "$work/x")" = 0 ]
  rm -rf "$work/x"
  check "wrong password: code 3 $headers" [ "$(code_of "$bixarc" extract "$work/p.bix" -o "$work/x" --password-file "$work/bad")" = 3 ]
  check "wrong password: message 112 $headers" grep -q 'CRC failed in the encrypted file' "$work/err.txt"
  # (An empty file has no data to fail its check.)
  check "wrong password: no file with data left $headers" [ -z "$(find "$work/x" -type f -size +0 2>/dev/null)" ]
done
check "no password on the command line" [ "$(code_of "$bixarc" extract "$work/p.bix" --password secret)" = 2 ]

# Volume sets of both namings, entries across three or more volumes.
head -c 200000 /dev/urandom > "$work/vol.bin"
for naming in new old; do
  rm -rf "$work/v" "$work/x"; mkdir -p "$work/v"
  check "volumes $naming" [ "$(code_of "$bixarc" create "$work/v/set.bix" "$work/vol.bin" "$src" --volume-size 64k --volume-naming $naming)" = 0 ]
  check "at least 3 volumes ($naming)" [ "$(ls "$work/v" | wc -l)" -ge 4 ]
  first=$(ls "$work/v"/set.part1.bix "$work/v"/set.bix 2>/dev/null | head -1)
  check "extract volumes $naming" [ "$(code_of "$bixarc" extract "$first" -o "$work/x")" = 0 ]
  check "volume content $naming" cmp -s "$work/vol.bin" "$work/x/vol.bin"
  # The second volume missing: message 119, no half-written file.
  second=$(ls "$work/v" | sort | sed -n 2p)
  [ "$naming" = old ] && second=set.b00
  mv "$work/v/$second" "$work/v/moved"
  rm -rf "$work/x"
  check "missing volume fails ($naming)" [ "$(code_of "$bixarc" extract "$first" -o "$work/x")" != 0 ]
  check "missing volume message ($naming)" grep -q 'The required volume is absent' "$work/err.txt"
  check "missing volume: no half file ($naming)" [ ! -e "$work/x/vol.bin" ]
done

# Behind a program: the archive is found after the prefix.
head -c 70000 /dev/urandom > "$work/module.exe"
rm -rf "$work/x"
check "sfx create" [ "$(code_of "$bixarc" create "$work/setup.exe" "$src" --sfx="$work/module.exe")" = 0 ]
check "sfx prefix kept" cmp -s -n 70000 "$work/module.exe" "$work/setup.exe"
check "sfx extract" [ "$(code_of "$bixarc" extract "$work/setup.exe" -o "$work/x")" = 0 ]
check "sfx tree" same_tree "$work/src" "$work/x"
# A module too big for the archive to be found behind it is refused.
head -c 600000 /dev/urandom > "$work/huge-module.exe"
check "sfx module over the search window refused" [ "$(code_of "$bixarc" create "$work/huge.exe" "$src" --sfx="$work/huge-module.exe")" = 2 ]
rm -rf "$work/sv" "$work/x"; mkdir "$work/sv"
check "sfx volumes (old)" [ "$(code_of "$bixarc" create "$work/sv/setup.exe" "$work/vol.bin" --sfx="$work/module.exe" --volume-size 64k --volume-naming old)" = 0 ]
check "sfx volume names" [ -e "$work/sv/setup.exe" ] && [ -e "$work/sv/setup.b00" ]
check "sfx volumes extract" [ "$(code_of "$bixarc" extract "$work/sv/setup.exe" -o "$work/x")" = 0 ]
check "sfx volumes content" cmp -s "$work/vol.bin" "$work/x/vol.bin"
rm -rf "$work/sv" "$work/x"; mkdir "$work/sv"
"$bixarc" create "$work/sv/setup.exe" "$work/vol.bin" --sfx="$work/module.exe" --volume-size 64k 2>/dev/null
check "sfx volume names (new)" [ -e "$work/sv/setup.part1.exe" ] && [ -e "$work/sv/setup.part2.bix" ]
check "sfx volumes extract (new)" [ "$(code_of "$bixarc" extract "$work/sv/setup.part1.exe" -o "$work/x")" = 0 ]
check "sfx volumes content (new)" cmp -s "$work/vol.bin" "$work/x/vol.bin"

# Damage: a flipped data byte, a cut archive, no archive at all.
"$bixarc" create "$work/d.bix" "$work/vol.bin" --level 0 2>/dev/null
cp "$work/d.bix" "$work/flip.bix"
printf '\x00' | dd of="$work/flip.bix" bs=1 seek=100000 conv=notrunc 2>/dev/null
rm -rf "$work/x"
check "damaged data: code 3" [ "$(code_of "$bixarc" extract "$work/flip.bix" -o "$work/x")" = 3 ]
check "damaged data: message 113" grep -q 'CRC failed in vol.bin' "$work/err.txt"
check "damaged data: no file" [ ! -e "$work/x/vol.bin" ]
head -c 150000 "$work/d.bix" > "$work/cut.bix"
rm -rf "$work/x"
check "cut archive fails" [ "$(code_of "$bixarc" extract "$work/cut.bix" -o "$work/x")" != 0 ]
check "cut archive: no file" [ ! -e "$work/x/vol.bin" ]
check "no archive: warning" [ "$(code_of "$bixarc" extract "$work/vol.bin" -o "$work/x")" = 1 ]
check "no archive: message" grep -q 'unknown format or damaged' "$work/err.txt"
check "missing archive: code 6" [ "$(code_of "$bixarc" extract "$work/absent.bix" -o "$work/x")" = 6 ]

# Existing files: skipped without a terminal unless --overwrite.
rm -rf "$work/x"; mkdir -p "$work/x"
printf 'mine' > "$work/x/vol.bin"
code_of "$bixarc" extract "$work/d.bix" -o "$work/x" > /dev/null
check "kept without a terminal" [ "$(cat "$work/x/vol.bin")" = mine ]
code_of "$bixarc" extract "$work/d.bix" -o "$work/x" --skip-existing > /dev/null
check "kept with --skip-existing" [ "$(cat "$work/x/vol.bin")" = mine ]
check "--overwrite" [ "$(code_of "$bixarc" extract "$work/d.bix" -o "$work/x" --overwrite)" = 0 ]
check "replaced with --overwrite" cmp -s "$work/vol.bin" "$work/x/vol.bin"

# A hostile archive (parent references, absolute and UNC paths, drive
# letters) writes nothing outside the destination; the name ".." alone
# cannot be created (code 9).
python3 "$repo/tests/e2e/helpers/make_hostile_archive.py" "$work/hostile.bix"
mkdir -p "$work/h/inner"
check "hostile archive: create error for '..'" [ "$(code_of "$bixarc" extract "$work/hostile.bix" -o "$work/h/inner/dest")" = 9 ]
check "hostile archive: nothing outside" [ "$(find "$work/h" -type f ! -path "$work/h/inner/dest/*" | wc -l)" = 0 ]
check "hostile archive: 9 files inside" [ "$(find "$work/h/inner/dest" -type f | wc -l)" = 9 ]
# The same under Wine with the Windows build the bench runs.
mkdir -p "$work/w/inner"
status=0
WINEDEBUG=-all "$wine_run" "$win_build/bixarc.exe" extract "$(winpath "$work/hostile.bix")" \
  -o "$(winpath "$work/w/inner/dest")" > "$work/wine.txt" 2>&1 || status=$?
check "wine ($windows): hostile archive code 9" [ "$status" = 9 ]
check "wine: nothing outside" [ "$(find "$work/w" -type f ! -path "$work/w/inner/dest/*" | wc -l)" = 0 ]
check "wine: 9 files inside" [ "$(find "$work/w/inner/dest" -type f | wc -l)" = 9 ]
check "wine: nothing at the drive root" [ ! -e "$("$wine_run" --prefix)/drive_c/evil4.txt" ]

# A file over 4 GiB (sparse input), when the disk has room for it twice.
free_kb=$(df -Pk "$work" | awk 'NR==2 {print $4}')
if [ "${BIX_SKIP_BIG:-}" = "" ] && [ "$free_kb" -gt $((12 * 1024 * 1024)) ]; then
  mkdir -p "$work/big"
  truncate -s 4400M "$work/big/huge.bin"
  printf 'tail' >> "$work/big/huge.bin"
  check "big create" [ "$(code_of "$bixarc" create "$work/big.bix" "$work/big/huge.bin" --level 0)" = 0 ]
  rm -f "$work/big/huge.bin.check"
  check "big extract" [ "$(code_of "$bixarc" extract "$work/big.bix" -o "$work/bigx")" = 0 ]
  check "big size" [ "$(stat -c %s "$work/bigx/huge.bin")" = "$(stat -c %s "$work/big/huge.bin")" ]
  check "big tail" [ "$(tail -c 4 "$work/bigx/huge.bin")" = tail ]
  rm -rf "$work/big" "$work/big.bix" "$work/bigx"
else
  echo "skipped: file over 4 GiB (not enough free disk)"
fi

finish
