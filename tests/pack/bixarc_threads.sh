#!/usr/bin/env bash
# create writes the same archive whatever the number of threads: a folder of
# many mixed files (text, program code, random bytes, tiny and empty files)
# and a large file (longer than the LZ window, so that the strongest level's
# match tree wraps), at several levels and methods, solid and not, each made
# with --threads 1 and again with more, compared byte for byte and tested.
# Usage: bixarc_threads.sh BIXARC
set -uo pipefail
bixarc=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/checks.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# English-like lines from a small vocabulary, seeded.
text() {  # text SEED LINES
  awk -v seed="$1" -v lines="$2" 'BEGIN {
    srand(seed); n = split("the window block model order escape Table match length distance stream entry " \
      "solid of and a to is in symbol range coder context Memory filter", w, " ")
    for (l = 0; l < lines; l++) { s = ""; for (k = 0; k < 11; k++) s = s w[int(rand() * n) + 1] " "; print s }
  }'
}

# Noise from a seed (AES-128 in counter mode over zeros), the same on every
# run.
noise() {  # noise SEED BYTES
  head -c "$2" /dev/zero | openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$1")" -iv 0 2> /dev/null
}

mkdir -p mixed/text mixed/code mixed/small mixed/deep/er/still
for i in $(seq 1 40); do text "$i" $((50 + i * 25)) > "mixed/text/t$i.txt"; done
head -c 400000 "$bixarc" > mixed/code/program
tail -c 100000 "$bixarc" > mixed/code/tail
for i in $(seq 1 60); do noise "$i" $((i * 37)) > "mixed/small/s$i"; done
noise 61 200000 > mixed/small/noise
: > mixed/small/empty
text 99 3000 > mixed/deep/er/still/note.txt
# The large file: text, noise, and the text again more than the window away.
text 7 20000 > large.txt
noise 5 1800000 >> large.txt
text 7 20000 >> large.txt
check "the large file is longer than the LZ window" test "$(stat -c %s large.txt)" -gt 4194304

# input | options | thread counts to compare with 1
cases=(
  "mixed|--level 5|2 3"
  "mixed|--level 5 --method lz|2 4"
  "mixed|--level 3 --method ppmd|2 3"
  "mixed|--level 1|2 3"
  "mixed|--level 5 --solid|2 3"
  "mixed|--level 2 --method lz --solid|2"
  "large.txt|--level 5 --method lz|2"
  "large.txt|--level 2|2"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r input options counts <<< "$row"
  n=$((n + 1))
  # shellcheck disable=SC2086
  "$bixarc" create -q "one-$n.bix" "$input" $options --threads 1 || { check "$input $options: create" false; continue; }
  check "$input $options: the archive tests good" "$bixarc" test -q "one-$n.bix"
  for t in $counts; do
    # shellcheck disable=SC2086
    "$bixarc" create -q "more-$n-$t.bix" "$input" $options --threads "$t"
    check "$input $options: --threads $t writes the same bytes as --threads 1" cmp "one-$n.bix" "more-$n-$t.bix"
  done
done

# The default (one thread per processor) writes the same bytes too.
"$bixarc" create -q default.bix mixed --level 5
check "the default number of threads writes the same bytes" cmp one-1.bix default.bix

# Values --threads refuses, with the usage error's exit code.
for bad in 0 -1 257 two ""; do
  "$bixarc" create -q bad.bix mixed --threads "$bad" > /dev/null 2>&1
  check "--threads '$bad' is refused with exit code 2" test $? -eq 2
done

finish
