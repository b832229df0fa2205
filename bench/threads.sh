#!/usr/bin/env bash
# bixarc create on one thread and on several, paired run by run: a large
# file (English prose, or x86 code) and a folder of many files, at level 5
# (Auto and LZ; the prose also PPMd). Prints per input and option set the
# median of each figure: wall seconds, user+sys seconds, the speed-up
# (1-thread wall / N-thread wall) and the CPU the threads cost on top
# (N-thread user+sys / 1-thread user+sys), the packed size, and whether
# the archives are the same bytes.
# On a machine shared with other work, quote the CPU figures beside the
# wall ones: where the scheduler shares the processors between sessions
# (autogroups), a busy neighbour caps this session's share whatever its
# number of threads. The last lines run two one-thread packings side by
# side: their wall time against one alone (near 1x on free processors,
# near 2x when the session has one processor's worth) says which holds.
# The row "one cpu" runs the N threads on a single processor: its CPU cost
# is that of the threaded work itself; what the same row on every processor
# costs on top is what running on several processors at once adds (data
# passed between their caches, shared caches and memory).
#
#   bench/threads.sh [--runs N] [--threads N] [BIXARC]
#   (default: 3 runs, 2 threads, build/native/bixarc; inputs under
#    $TMPDIR/bixarc-threads-bench, made once from the system's
#    documentation, /usr/include/c++ and /usr/bin)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=3
threads=2
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) break ;;
  esac
done
bixarc=${1:-$repo/build/native/bixarc}
data=${TMPDIR:-/tmp}/bixarc-threads-bench
mkdir -p "$data"
if [ ! -s "$data/prose.txt" ]; then
  # Changelogs and copyright texts: 10 MB of English.
  { find /usr/share/doc -name '*.gz' | sort | xargs zcat 2>/dev/null || true
    find /usr/share/doc -name copyright | sort | xargs cat 2>/dev/null || true; } 2> /dev/null |
    head -c 10485760 > "$data/prose.txt" || true  # (the readers stop at the cut)
fi
if [ ! -s "$data/x86.bin" ]; then
  find /usr/bin -maxdepth 1 -type f -size +1M | sort | head -8 | xargs cat 2> /dev/null |
    head -c 8388608 > "$data/x86.bin" || true
fi
folder=$(ls -d /usr/include/c++/* | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }

# measure NAME ARGS...: runs create with --threads 1 and --threads N in turn.
measure() {
  local name=$1
  shift
  : > "$work/one" && : > "$work/more"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %U %S' -o "$work/t" "$bixarc" create -q "$work/one.bix" "$@" --threads 1
    cat "$work/t" >> "$work/one"
    /usr/bin/time -f '%e %U %S' -o "$work/t" ${pin_more:+taskset -c "$pin_more"} "$bixarc" create -q "$work/more.bix" "$@" \
      --threads "$threads"
    cat "$work/t" >> "$work/more"
  done
  local w1 c1 wn cn same=no
  w1=$(awk '{ print $1 }' "$work/one" | median)
  c1=$(awk '{ print $2 + $3 }' "$work/one" | median)
  wn=$(awk '{ print $1 }' "$work/more" | median)
  cn=$(awk '{ print $2 + $3 }' "$work/more" | median)
  cmp -s "$work/one.bix" "$work/more.bix" && same=yes
  printf '%-28s %8.2f %8.2f %8.2f %8.2f %7.2fx %7.2fx %10s %5s\n' "$name" "$w1" "$c1" "$wn" "$cn" \
    "$(ratio "$w1" "$wn")" "$(ratio "$cn" "$c1")" \
    "$(stat -c %s "$work/more.bix")" "$same"
}

printf '%-28s %8s %8s %8s %8s %8s %8s %10s %5s\n' "input, options" "wall 1" "cpu 1" "wall $threads" "cpu $threads" \
  "speed-up" "cpu cost" "packed" "same"
measure "prose 10 MB, auto 5" "$data/prose.txt" --level 5
measure "prose 10 MB, lz 5" "$data/prose.txt" --level 5 --method lz
pin_more=0 measure "prose 10 MB, lz 5, one cpu" "$data/prose.txt" --level 5 --method lz
measure "prose 10 MB, ppmd 5" "$data/prose.txt" --level 5 --method ppmd
measure "x86 8 MB, auto 5" "$data/x86.bin" --level 5
measure "$(find "$folder" -type f | wc -l) headers, auto 5" "$folder" --level 5
measure "$(find "$folder" -type f | wc -l) headers, lz 5" "$folder" --level 5 --method lz
# Two one-thread runs side by side against one alone.
side_by_side() {
  local name=$1
  shift
  : > "$work/alone" && : > "$work/side"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e' -a -o "$work/alone" "$bixarc" create -q "$work/a.bix" "$@" --threads 1
    /usr/bin/time -f '%e' -a -o "$work/side" "$bixarc" create -q "$work/b.bix" "$@" --threads 1 &
    "$bixarc" create -q "$work/c.bix" "$@" --threads 1
    wait
  done
  printf 'two 1-thread runs side by side (%s) take %.2fx the wall time of one\n' "$name" \
    "$(ratio "$(median < "$work/side")" "$(median < "$work/alone")")"
}
side_by_side "headers, lz 5" "$folder" --level 5 --method lz
side_by_side "prose 10 MB, lz 5" "$data/prose.txt" --level 5 --method lz
