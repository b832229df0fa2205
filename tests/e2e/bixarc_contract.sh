#!/usr/bin/env bash
# The archiver's contract with its user, natively, as a table: situation ->
# message -> exit code, for create, list, test and extract. Every failing
# create must leave the archive it was to replace byte for byte intact and
# no temporary or part file behind. Then selection and exclusion patterns,
# the rule for existing files without a terminal, the refusal of two inputs
# under one name, volume names, '-' as the archive. Last, the tables again
# through bixarc.exe under Wine, with the rows only Windows has.
# Usage: bixarc_contract.sh [BIXARC]  (default: build/native/bixarc)
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/archiver.bash"
# code_of with the code in $code and the output without the CR of Windows'
# line ends.
run() {
  code=$(code_of "$@")
  sed -i 's/\r$//' "$work/out.txt" "$work/err.txt"
}
cd "$work"

# Fixtures: a small tree, a volume set with a part missing, damaged and
# encrypted archives.
mkdir -p tree/docs tree/src tree/Ελληνικά
printf 'hello\n' > tree/docs/a.txt
printf 'int main;\n' > tree/src/m.c
printf 'read me\n' > tree/readme.txt
printf 'greek\n' > tree/Ελληνικά/αρχείο.txt
printf 'pa55\n' > pw
printf 'wrong\n' > wrongpw
: > emptypw
printf 'not an archive\n' > text.txt
# Fixed times: the length of a header's time field follows the time's
# fraction of a second, and the cut archive below must end inside the same
# header on every run.
find tree -exec touch -d '2024-05-06 07:08:09.5' {} +
"$bixarc" create -q old.bix tree 2> /dev/null
cp old.bix pristine.bix
head -c 200000 /dev/urandom > big.bin
mkdir set && "$bixarc" create -q set/s.bix big.bin --volume-size 40k 2> /dev/null
mv set/s.part3.bix gone.bix
"$bixarc" create -q eh.bix tree --password-file pw --encrypt-headers 2> /dev/null
"$bixarc" create -q e.bix tree --password-file pw 2> /dev/null
head -c 60 old.bix > cut.bix
"$bixarc" create -q --level 0 data.bix big.bin 2> /dev/null
cp data.bix flip.bix
# One data byte inverted (writing a fixed value would change nothing when the
# random byte already held it).
byte=$(od -An -tu1 -j100000 -N1 data.bix | tr -d ' ')
printf "\\x$(printf %02x $((byte ^ 0xff)))" | dd of=flip.bix bs=1 seek=100000 conv=notrunc 2> /dev/null
mkdir -p bad/backslash bad/star bad/long
printf 1 > 'bad/backslash/a\b'
printf 2 > 'bad/star/x*y'
# A stored name of 1,049 characters: more than the extractor holds (and,
# under Wine, a path longer than Windows opens without its long form).
deep=bad/long
for part in d e g h; do deep=$deep/$(printf "$part%.0s" {1..220}); done
deep=$deep/$(printf 'i%.0s' {1..120})
mkdir -p "$deep" && printf 3 > "$deep/$(printf 'f%.0s' {1..40}).txt"
mkdir -p dup1 dup2 && printf 1 > dup1/readme.txt && printf 2 > dup2/readme.txt
printf x > unreadable.txt && chmod 000 unreadable.txt
mkdir bin && cp "$bixarc" bin/bixarc   # no module beside it

# Failing create rows: name | code | message | arguments after the archive.
# The archive is out/keep.bix, a copy of a good archive.
create_rows=(
  "comment file missing|6|Cannot open nosuch.txt|tree --comment-file nosuch.txt"
  "input missing|6|Cannot open nothere: no such file|tree nothere"
  "name with a backslash|2|holds '\\\\'|bad/backslash"
  "name with a star|2|holds '\\*'|bad/star"
  "name too long|2|characters long; .* holds|bad/long"
  "two inputs under one name|2|Two inputs would be stored as readme.txt: dup1/readme.txt and dup2/readme.txt|dup1/readme.txt dup2/readme.txt"
  "volume too small for a header|9|Cannot add .*volume of 1 bytes|tree --volume-size 1"
  "sfx module missing|6|Cannot open the self-extractor module nomodule.exe|tree --sfx=nomodule.exe"
  "empty password file|2|holds no password|tree --password-file emptypw"
  "encrypt without a password|2|no password available for encryption|tree --encrypt"
  "unknown option|2|unknown option --bogus|tree --bogus"
)
# create_table TABLE ARCHIVER...: each row of the named table.
create_table() {
  local -n rows=$1; shift
  local row name want message arguments
  for row in "${rows[@]}"; do
    IFS='|' read -r name want message arguments <<< "$row"
    rm -rf out && mkdir out && cp pristine.bix out/keep.bix
    read -ra argv <<< "$arguments"
    run "$@" create out/keep.bix "${argv[@]}"
    check "$label create, $name: code $want" [ "$code" = "$want" ]
    check "$label create, $name: message" grep -q -- "$message" err.txt
    check "$label create, $name: old archive intact" cmp -s pristine.bix out/keep.bix
    check "$label create, $name: nothing else left" [ "$(ls -A out)" = keep.bix ]
  done
}
label=native
create_table create_rows "$bixarc"
# Rows that need a setting of their own.
rm -rf out && mkdir out && cp pristine.bix out/keep.bix
run setpriv --bounding-set -dac_override,-dac_read_search "$bixarc" create out/keep.bix tree unreadable.txt
check "create, unreadable input: code 6" [ "$code" = 6 ]
check "create, unreadable input: message" grep -q 'Cannot open unreadable.txt: it cannot be read' err.txt
check "create, unreadable input: old archive intact" cmp -s pristine.bix out/keep.bix
check "create, unreadable input: nothing else left" [ "$(ls -A out)" = keep.bix ]
run bin/bixarc create out/keep.exe tree --sfx
check "create, no module found: code 6" [ "$code" = 6 ]
check "create, no module found: every place named" \
  bash -c "grep -q 'bin/bixsfx.exe' err.txt && grep -q 'win32/bixsfx.exe' err.txt && grep -q 'looked for it at' err.txt"
check "create, no module found: nothing written" [ "$(ls -A out)" = keep.bix ]
rm -rf out && mkdir out && cp pristine.bix out/keep.bix
printf '\xff\xfe' > bad-utf8-comment.txt
run "$bixarc" create out/keep.bix tree --volume-size 1 --volume-naming old
check "create, old-named volumes that fail: no part left" [ "$(ls -A out)" = keep.bix ]

# Reading rows: name | code | message | archive and options; the same for
# list, test and extract (list reads no entry data: it sees neither damaged
# data nor a missing password of entries whose headers are plain).
read_rows=(
  "not an archive|1|unknown format or damaged|text.txt|all"
  "no such archive|6|Cannot open .*absent.bix|absent.bix|all"
  "cut archive|3|header is corrupt|cut.bix|all"
  "missing volume|6|The required volume is absent: .*set.s.part3.bix|set/s.part1.bix|all"
  "no password for headers|2|No password available for|eh.bix|all"
  "wrong password for headers|3|wrong password|eh.bix --password-file wrongpw|all"
  "no password for entries|2|No password available for tree/|e.bix|data"
  "wrong password for entries|3|CRC failed in the encrypted file|e.bix --password-file wrongpw|data"
  "damaged data|3|CRC failed in big.bin|flip.bix|data"
  "pattern matching nothing|1|no entry matches nomatch|old.bix nomatch|all"
  "usage error|2|usage:|old.bix --bogus|all"
)
# read_table ARCHIVER...: each row of read_rows through list, test and extract.
read_table() {
  local row name want message arguments which command
  for row in "${read_rows[@]}"; do
    IFS='|' read -r name want message arguments which <<< "$row"
    read -ra argv <<< "$arguments"
    for command in list test extract; do
      [ "$which" = data ] && [ "$command" = list ] && continue
      rm -rf x
      run "$@" "$command" "${argv[@]}" $([ "$command" = extract ] && echo -o x)
      check "$label $command, $name: code $want" [ "$code" = "$want" ]
      check "$label $command, $name: message" grep -q -- "$message" err.txt
      [ "$name" = "usage error" ] || check "$label $command, $name: no usage text" bash -c "! grep -q '^usage:' err.txt"
    done
  done
}
read_table "$bixarc"
run "$bixarc" extract e.bix -o x
check "no password: not called a wrong password" bash -c "! grep -q 'Wrong password' err.txt"

# Messages and habits.
run "$bixarc" test old.bix
check "test says Testing" grep -q '^Testing tree/docs/a.txt$' err.txt
check "UTF-8 names in progress lines" grep -q '^Testing tree/Ελληνικά/αρχείο.txt$' err.txt
run "$bixarc" extract old.bix -o x -q
check "-q: errors only" [ "$code" = 0 ] && [ ! -s err.txt ]
run "$bixarc" --version
check "--version" grep -q '^bixarc [0-9]' out.txt
run "$bixarc" extract --help
check "extract --help" bash -c "[ $code = 0 ] && grep -q 'bixarc extract ARCHIVE' out.txt && ! grep -q 'bixarc create' out.txt"
run "$bixarc" --help
check "--help shows the exit codes" bash -c "grep -q '255  user break' out.txt && grep -q 'no password' out.txt"
run "$bixarc" list old.bix tree/readme.txt
check "list footer counts one entry" bash -c "tail -1 out.txt | grep -q ' 1 entry$'"
run "$bixarc" list old.bix -v
check "list -v columns" grep -q 'Ratio.*Method.*CRC-32' out.txt
check "list -v CRC of a file" grep -q "$(printf 'hello\n' | gzip -c | tail -c8 | head -c4 | od -An -tx4 | tr -d ' ' | tr a-f A-F) tree/docs/a.txt" out.txt
bytes=$(cat tree/docs/a.txt tree/src/m.c tree/readme.txt tree/Ελληνικά/αρχείο.txt | wc -c)
check "list -v footer" grep -q "^4 files and 4 folders: $bytes bytes packed into" out.txt
check "list -v solid and encryption" grep -q '^Not a solid archive; no file is encrypted.$' out.txt
run "$bixarc" create -q ps.bix tree --solid --password-file pw
run "$bixarc" list ps.bix -v
check "list -v of a solid encrypted archive" grep -q '^A solid archive; every file is encrypted.$' out.txt
run bash -c "cat old.bix | '$bixarc' list -"
check "list - reads standard input" bash -c "[ $code = 0 ] && grep -q 'tree/readme.txt' out.txt"
run bash -c "'$bixarc' create - tree > piped.bix"
check "create - writes standard output" bash -c "[ $code = 0 ] && '$bixarc' test -q piped.bix && [ ! -e ./- ]"
run "$bixarc" create -q plain.exe tree --sfx=text.txt
run "$bixarc" create notexe.bin tree --sfx=text.txt
check "--sfx without .exe warns" bash -c "[ $code = 0 ] && grep -q 'warning: notexe.bin is a program' err.txt"

# The closing summary: with -v, or on a terminal (through script(1)), for a
# run that completed; never for one that failed.
run "$bixarc" create v.bix tree -v
check "create -v names each entry" bash -c "grep -q '^Adding tree/docs/a.txt$' err.txt && grep -q '^Adding tree/docs/$' err.txt"
check "create -v summary" grep -q "^Stored 8 entries: $bytes bytes in, $(stat -c %s v.bix) bytes out, ratio [0-9]*%, [0-9.]* s$" err.txt
run "$bixarc" test v.bix -v
check "test -v summary" grep -q "^Tested 8 entries: [0-9]* bytes in, $bytes bytes out, ratio" err.txt
run "$bixarc" extract v.bix docs -o xs -v
check "extract -v summary counts the selection" grep -q "^Extracted 2 entries: [0-9]* bytes in, 6 bytes out, ratio" err.txt
run "$bixarc" test v.bix
check "no summary without a terminal or -v" bash -c "! grep -q '^Tested' err.txt"
run "$bixarc" test flip.bix -v
check "no summary for a failed run" bash -c "[ $code = 3 ] && ! grep -q '^Tested' err.txt"
script -qec "'$bixarc' test data.bix" /dev/null < /dev/null > tty.txt 2>&1
check "terminal: the bar ends at 100 %, then the summary" bash -c \
  "tr '\r' '\n' < tty.txt | grep -v '^ *$' | tail -2 | head -1 | grep -q '\] 100%$' &&
   tail -1 tty.txt | grep -q '^Tested 1 entry: [0-9]* bytes in, 200000 bytes out'"

# Ctrl+C: create stops with 255 and the old archive intact, nothing beside
# it; extract stops at a prompt, deleting the file it was writing.
head -c 20000000 /dev/urandom > huge.bin
cp pristine.bix brk.bix
"$bixarc" create brk.bix huge.bin > /dev/null 2> err.txt < /dev/null &
pid=$!
for _ in $(seq 500); do compgen -G 'brk.bix.*' > /dev/null && break; sleep 0.02; done
kill -INT $pid; code=0; wait $pid || code=$?
check "Ctrl+C in create: code 255, said" bash -c "[ $code = 255 ] && grep -q 'Stopped: nothing was written' err.txt"
check "Ctrl+C in create: old archive intact, nothing beside it" \
  bash -c "cmp -s pristine.bix brk.bix && [ -z \"\$(compgen -G 'brk.bix.*')\" ]"
rm -rf xb tty.code
# script(1) ends with its input: the input stays open until the run is over.
exec {feed}< <(sleep 60)
feeder=$!
(script -qec "'$bixarc' extract set/s.part1.bix -o xb" /dev/null <&$feed > tty.txt 2>&1; echo $? > tty.code) &
for _ in $(seq 500); do grep -q 'Enter its path' tty.txt && break; sleep 0.02; done
check "at the volume prompt the cut file is being written" [ -e xb/big.bin ]
pkill -INT -f "^$bixarc extract set/s.part1.bix"
for _ in $(seq 500); do pgrep -f "^$bixarc extract set/s.part1.bix" > /dev/null || break; sleep 0.02; done
kill $feeder; exec {feed}<&-
for _ in $(seq 500); do [ -s tty.code ] && break; sleep 0.02; done
check "Ctrl+C at the volume prompt: code 255, said once" \
  bash -c "[ \"\$(cat tty.code)\" = 255 ] && grep -q 'Stopped: the file being written was deleted' tty.txt &&
           [ \$(grep -c 'Enter its path' tty.txt) = 1 ]"
check "Ctrl+C at the volume prompt: the cut file deleted" [ ! -e xb/big.bin ]

# Passwords: the environment never encrypts a new archive by surprise.
BIXARC_PASSWORD=pa55 run "$bixarc" create -q env.bix tree
run "$bixarc" list env.bix -v
check "BIXARC_PASSWORD alone does not encrypt" grep -q 'no file is encrypted' out.txt
BIXARC_PASSWORD=pa55 run "$bixarc" create -q enc.bix tree --encrypt
run "$bixarc" list enc.bix -v
check "--encrypt takes BIXARC_PASSWORD" grep -q 'every file is encrypted' out.txt
rm -rf x; BIXARC_PASSWORD=pa55 run "$bixarc" extract enc.bix -o x
check "reading takes BIXARC_PASSWORD" bash -c "[ $code = 0 ] && cmp -s tree/docs/a.txt x/tree/docs/a.txt"

# Existing files without a terminal: kept, each reported, code 1.
kept_without_terminal() {
  rm -rf x && mkdir -p x/tree/docs x/tree/src
  printf mine > x/tree/docs/a.txt && printf mine > x/tree/src/m.c
  run "$@" extract old.bix -o x
  check "$label conflict: code 1" [ "$code" = 1 ]
  check "$label conflict: each file reported" bash -c "[ \$(grep -c 'kept the existing file' err.txt) = 2 ] && grep -q 'tree/src/m.c' err.txt"
  check "$label conflict: files kept" [ "$(cat x/tree/docs/a.txt x/tree/src/m.c)" = minemine ]
}
kept_without_terminal "$bixarc"
run "$bixarc" extract old.bix -o x --skip-existing
check "--skip-existing: code 0, kept" bash -c "[ $code = 0 ] && [ \"\$(cat x/tree/docs/a.txt)\" = mine ]"
run "$bixarc" extract old.bix -o x --overwrite
check "--overwrite: code 0, replaced" bash -c "[ $code = 0 ] && cmp -s tree/docs/a.txt x/tree/docs/a.txt"

# Selection: a table of pattern -> the files extracted.
select_rows=(
  "*.c|tree/src/m.c"
  "docs|tree/docs/a.txt"
  "tree/d?cs/*|tree/docs/a.txt"
  "readme.txt|tree/readme.txt"
  "tree/readme.txt|tree/readme.txt"
  "αρχείο.txt|tree/Ελληνικά/αρχείο.txt"
  "*.c docs|tree/docs/a.txt tree/src/m.c"
  "tree/*.txt|tree/readme.txt"
)
# select_table TABLE ARCHIVER...: extract and list with each row's patterns.
select_table() {
  local -n rows=$1; shift
  local row patterns expected got
  for row in "${rows[@]}"; do
    IFS='|' read -r patterns expected <<< "$row"
    read -ra argv <<< "$patterns"
    rm -rf x
    run "$@" extract old.bix "${argv[@]}" -o x
    got=$(cd x 2> /dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
    check "$label extract '$patterns': code 0" [ "$code" = 0 ]
    check "$label extract '$patterns' selects $expected" [ "$got" = "$expected" ]
    run "$@" list old.bix "${argv[@]}"
    check "$label list '$patterns' shows the same files" \
      [ "$(grep -v '/$' out.txt | sed -n '2,$p' | sed '$d' | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')" = "$expected" ]
  done
}
select_table select_rows "$bixarc"
run "$bixarc" test old.bix '*.c' nomatch
check "test: one pattern matches, one does not: code 1" bash -c "[ $code = 1 ] && grep -q 'Testing tree/src/m.c' err.txt && grep -q 'no entry matches nomatch' err.txt"

# Exclusion, specials, links.
run "$bixarc" create ex.bix tree --exclude '*.c' --exclude docs
run "$bixarc" list ex.bix
check "--exclude leaves out files and folders" bash -c "! grep -q 'm.c\|docs' out.txt && grep -q 'tree/readme.txt' out.txt"
mkdir -p special/inner && printf in > special/inner/file.txt
mkfifo special/pipe && ln -s nowhere special/broken && ln -s inner special/linked && ln -s .. special/inner/up
run "$bixarc" create sp.bix special
check "specials: code 1" [ "$code" = 1 ]
check "specials: FIFO reported" grep -q 'not stored (a FIFO): special/pipe' err.txt
check "specials: broken link reported" grep -q 'not stored (a broken link): special/broken' err.txt
check "specials: link to an enclosing folder reported" grep -q 'not stored (a link to a folder that holds it): special/inner/up' err.txt
run "$bixarc" list sp.bix
check "link to a folder stored as the folder" grep -q 'special/linked/file.txt' out.txt

# Folder times come back after their contents are written.
touch -d '2001-02-03 04:05:06' tree/docs tree
"$bixarc" create -q times.bix tree 2> /dev/null
rm -rf x && "$bixarc" extract -q times.bix -o x 2> /dev/null
check "folder times restored" [ "$(stat -c %Y x/tree/docs)" = "$(stat -c %Y tree/docs)" ]

# Volumes: numbers padded to the set's width; any part, or the set name,
# reads from the first part; each volume is reported.
rm -rf v && mkdir v
run "$bixarc" create v/big.bix big.bin --volume-size 16k --level 0
check "volumes: 10 or more" [ "$(ls v | wc -l)" -ge 10 ]
check "volumes: padded numbers" bash -c "[ -e v/big.part01.bix ] && [ -e v/big.part10.bix ] && [ ! -e v/big.part1.bix ]"
check "volumes: each reported" [ "$(grep -c '^Created v/big.part' err.txt)" = "$(ls v | wc -l)" ]
for given in v/big.part05.bix v/big.bix v/big; do
  rm -rf x
  run "$bixarc" extract "$given" -o x
  check "extract from $given: whole file" bash -c "[ $code = 0 ] && cmp -s big.bin x/big.bin"
done
rm -rf v && mkdir v
run "$bixarc" create v/setup.exe big.bin --volume-size 16k --level 0 --sfx=text.txt
check "sfx volumes: the first is the program" bash -c "[ -e v/setup.part01.exe ] && [ -e v/setup.part02.bix ]"
rm -rf x; run "$bixarc" test v/setup.part07.bix
check "sfx volumes: tested from the first part" [ "$code" = 0 ]

# Through bixarc.exe under Wine: the same tables, then the rows Windows
# sees its own way (names and paths Windows cannot hold, '\' as the
# separator in patterns). Standard input from /dev/null is no console there.
win_bixarc=$win_build/bixarc.exe
if check "bixarc.exe is built ($win_bixarc)" [ -f "$win_bixarc" ]; then
  label=windows
  mkdir -p bad/colon && printf 4 > 'bad/colon/a:b'
  windows_create_rows=("${create_rows[@]}"
    "name with a colon|2|Cannot store colon/a:b: the name holds ':'|bad/colon")
  create_table windows_create_rows "$wine_run" "$win_bixarc"
  read_table "$wine_run" "$win_bixarc"
  kept_without_terminal "$wine_run" "$win_bixarc"
  # The command line reaches bixarc.exe in the ANSI code page: a pattern
  # outside it (the Greek row) cannot be given there.
  windows_select_rows=()
  for row in "${select_rows[@]}"; do
    [[ $row == αρχείο.txt\|* ]] || windows_select_rows+=("$row")
  done
  windows_select_rows+=(
    'tree\docs\a.txt|tree/docs/a.txt'
    'tree\src|tree/src/m.c'
    'TREE\*.TXT|tree/readme.txt')
  select_table windows_select_rows "$wine_run" "$win_bixarc"
fi

finish
