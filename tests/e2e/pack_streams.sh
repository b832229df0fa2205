#!/usr/bin/env bash
# The archiver's packed streams through the command line: text, x86 code, a
# 24-bit image and 16-bit audio with every method, solid and not (LZ and PPMd
# blocks and filters mixed in one stream), a file larger than 64 MiB packed
# in pieces with bounded memory, and one mixed archive extracted by the
# Windows build under Wine.
# Usage: pack_streams.sh [BIXARC]  (default: build/native/bixarc)
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/archiver.bash"
quiet() { "$@" > "$work/out.txt" 2>&1; }
size_of() { stat -c %s "$1"; }

src=$work/src/mixed
mkdir -p "$src/deep"
cat /usr/share/common-licenses/* > "$src/licences.txt"
seq 1 50000 | sed 's/$/ counted lines of text/' > "$src/deep/lines.txt"
# x86 code: the archiver itself, as an ELF and as a PE of the Windows build
# the bench runs.
exe=$win_build/bixarc.exe
[ -f "$exe" ] || { echo "no Windows archiver at $exe"; exit 1; }
head -c 1500000 "$bixarc" > "$src/program.elf"
head -c 1500000 "$exe" > "$src/program.exe"
python3 - "$src" <<'EOF'
import math, random, struct, sys
out = sys.argv[1]
random.seed(5)
# 16-bit stereo PCM: tones and noise.
frames = bytearray()
for i in range(44100 * 2):
    l = 9000 * math.sin(i * 0.031) + 3000 * math.sin(i * 0.17) + random.gauss(0, 150)
    r = 7000 * math.sin(i * 0.023) + random.gauss(0, 150)
    frames += struct.pack('<hh', int(max(-32768, min(32767, l))), int(max(-32768, min(32767, r))))
fmt = struct.pack('<IHHIIHH', 16, 1, 2, 44100, 44100 * 4, 4, 16)
with open(out + '/sound.wav', 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVEfmt ' + fmt + b'data' + struct.pack('<I', len(frames)) + frames)
# Incompressible data, and a short file.
with open(out + '/random.bin', 'wb') as f:
    f.write(bytes(random.getrandbits(8) for _ in range(200000)))
with open(out + '/short.txt', 'wb') as f:
    f.write(b'short\n')
EOF
: > "$src/empty.txt"
if command -v convert > /dev/null; then
  convert -size 400x300 plasma:fractal -depth 8 "BMP3:$src/image.bmp" 2> /dev/null
fi
# A 24-bit BMP written here as well (line width not a multiple of 4).
python3 - "$src/gradient.bmp" <<'EOF'
import math, struct, sys
w, h = 301, 200
stride = (w * 3 + 3) & ~3
rows = bytearray()
for y in range(h):
    row = bytearray()
    for x in range(w):
        row += bytes((int(128 + 100 * math.sin(x / 23.0 + y / 41.0)) & 255, (x * 255 // w) & 255, (y + x // 3) & 255))
    rows += row + bytes(stride - len(row))
header = b'BM' + struct.pack('<IHHI', 54 + len(rows), 0, 0, 54) + struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(header + rows)
EOF

for setting in "1 auto" "3 lz" "3 ppmd" "5 auto" "5 lz" "5 ppmd"; do
  read -r level method <<< "$setting"
  for solid in "" --solid; do
    what="level $level, $method${solid:+, solid}"
    rm -rf "$work/x" "$work/t.bix"
    check "create ($what)" quiet "$bixarc" create "$work/t.bix" "$src" --level $level --method $method $solid
    check "extract ($what)" quiet "$bixarc" extract "$work/t.bix" -o "$work/x"
    check "same files ($what)" diff -r "$src" "$work/x/mixed"
  done
done

# Each method must actually pack what it is good at: PPMd text below LZ.
"$bixarc" create "$work/lz.bix" "$src/licences.txt" --method lz --level 5 > /dev/null
"$bixarc" create "$work/ppmd.bix" "$src/licences.txt" --method ppmd --level 5 > /dev/null
"$bixarc" create "$work/auto.bix" "$src/licences.txt" --level 5 > /dev/null
check "PPMd packs text smaller than LZ" [ "$(size_of "$work/ppmd.bix")" -lt "$(size_of "$work/lz.bix")" ]
check "auto packs text like PPMd" [ "$(size_of "$work/auto.bix")" -le "$(size_of "$work/ppmd.bix")" ]

# A file over 64 MiB is packed a piece at a time: compressed, not stored,
# without holding it in memory.
big=$work/big/large.dat
mkdir -p "$work/big"
python3 - "$big" <<'EOF'
import random, sys
random.seed(9)
words = [bytes(random.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
with open(sys.argv[1], 'wb') as f:
    written = 0
    while written < 72 * 1024 * 1024:
        line = b' '.join(random.choice(words) for _ in range(12)) + b'\n'
        block = line * 3 + bytes(random.getrandbits(8) for _ in range(8))
        f.write(block)
        written += len(block)
EOF
big_size=$(size_of "$big")
head -c $((8 << 20)) "$big" > "$work/big/small.dat"
rss_of() {  # rss_of ARCHIVE FILE: peak memory of create in KB (empty without GNU time)
  [ -x /usr/bin/time ] || return 0
  /usr/bin/time -o "$work/rss.txt" -f %M "$bixarc" create "$1" "$2" --level 1 > /dev/null 2>&1 && tail -1 "$work/rss.txt"
}
small_rss=$(rss_of "$work/small.bix" "$work/big/small.dat")
check "create a ${big_size}-byte file" quiet "$bixarc" create "$work/big.bix" "$big" --level 1
check "the large file is compressed (archive $(size_of "$work/big.bix") bytes)" \
  [ "$(size_of "$work/big.bix")" -lt $((big_size / 3)) ]
if [ -n "$small_rss" ]; then
  rm -f "$work/big2.bix"
  big_rss=$(rss_of "$work/big2.bix" "$big")
  # Held whole, the file alone would add its size.
  check "packing memory ${big_rss} KB, ${small_rss} KB for 8 MiB of it" \
    [ "$big_rss" -lt $((small_rss + big_size / 1024 / 2)) ]
  rm -f "$work/big2.bix"
fi
rm -rf "$work/xb"
check "extract the large file" quiet "$bixarc" extract "$work/big.bix" -o "$work/xb"
check "large file unchanged" cmp -s "$big" "$work/xb/large.dat"
rm -rf "$work/xb" "$work/big" "$work/big.bix"

# The Windows build extracts a solid archive of mixed blocks and filters.
rm -rf "$work/w"
"$bixarc" create "$work/mixed.bix" "$src" --solid --level 5 > /dev/null
mkdir -p "$work/w"
check "$windows extract under Wine" bash -c "cd '$work/w' && WINEDEBUG=-all '$wine_run' '$exe' extract '$work/mixed.bix' > '$work/wine.txt' 2>&1"
check "$windows extraction same files" diff -r "$src" "$work/w/mixed"

finish
