#!/usr/bin/env python3
"""The whole-program bench behind scripts/bench.

Assembles a corpus from files on this machine (English prose, C source, x86
code, a 24-bit image, 16-bit audio), packs each file with bixarc at every
method and level and with the peer programs, and prints for each codec the
packed size, the ratio and the encode and decode speed of the whole process.
Then, for the Windows build under Wine, the decode time of the same archives.
Then the in-process benches (LZ beside inflate and libdeflate, PPMd per level
against the pointer-chase floor).

Times are the minimum processor time (user + system, all threads) of a few
runs, the runs of competing codecs interleaved so that a slow moment of the
shared machine hits them alike. The native tables also give the minimum
wall time beside pigz's (wall/pigz): bixarc, like pigz, decodes with a
second thread where it helps, which costs processor time and saves time
waited.
"""
import argparse
import gzip
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------- corpus

def collect_files(roots, accept, limit):
    out = bytearray()
    seen = set()
    paths = []
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                paths.append(os.path.join(dirpath, name))
    for path in paths:
        if len(out) >= limit:
            break
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        data = accept(path)
        if not data:
            continue
        h = hash(data)
        if h in seen:  # the same licence text in many packages
            continue
        seen.add(h)
        out += data[: limit - len(out)]
    return bytes(out)


def read_maybe_gz(path):
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                return f.read()
        with open(path, "rb") as f:
            return f.read()
    except (OSError, EOFError, gzip.BadGzipFile):
        return b""


def prose_file(path):
    base = os.path.basename(path).lower()
    stem = base[:-3] if base.endswith(".gz") else base
    if "changelog" in stem or stem in ("copyright",):
        return b""
    if not (stem.endswith((".txt", ".md", ".rst")) or stem.startswith(("readme", "news", "faq", "howto"))):
        return b""
    data = read_maybe_gz(path)
    if len(data) < 2000:
        return b""
    letters = sum(1 for b in data[:4000] if 97 <= b <= 122 or b == 32)
    return data if letters > 0.7 * min(len(data), 4000) else b""


def source_file(path):
    if not path.endswith((".h", ".hpp", ".c", ".cc")):
        return b""
    return read_maybe_gz(path)


def elf_file(path):
    try:
        with open(path, "rb") as f:
            head = f.read(20)
            if head[:4] != b"\x7fELF" or head[18] != 62:  # x86-64
                return b""
            f.seek(0)
            return f.read()
    except OSError:
        return b""


def make_image(width, height):
    """A 24-bit BMP of a plasma-like landscape: smooth areas, edges and
    grain, as a photograph has, made without image libraries."""
    rng = random.Random(7)
    # Midpoint displacement on a grid, then bilinear sampling: a fractal
    # surface like natural scenes.
    n = 257
    grid = [[0.0] * n for _ in range(n)]
    step, scale = n - 1, 1.0
    while step > 1:
        half = step // 2
        for y in range(half, n, step):
            for x in range(half, n, step):
                grid[y][x] = (grid[y - half][x - half] + grid[y - half][x + half] + grid[y + half][x - half] +
                              grid[y + half][x + half]) / 4 + rng.uniform(-scale, scale)
        for y in range(0, n, half):
            for x in range((y + half) % step, n, step):
                s, c = 0.0, 0
                for dy, dx in ((-half, 0), (half, 0), (0, -half), (0, half)):
                    if 0 <= y + dy < n and 0 <= x + dx < n:
                        s += grid[y + dy][x + dx]
                        c += 1
                grid[y][x] = s / c + rng.uniform(-scale, scale)
        step, scale = half, scale * 0.55
    row_bytes = (width * 3 + 3) & ~3
    pixels = bytearray(row_bytes * height)
    for y in range(height):
        gy = y * (n - 1) / height
        y0 = int(gy)
        fy = gy - y0
        row = grid[y0]
        row1 = grid[min(y0 + 1, n - 1)]
        o = (height - 1 - y) * row_bytes
        for x in range(width):
            gx = x * (n - 1) / width
            x0 = int(gx)
            fx = gx - x0
            x1 = min(x0 + 1, n - 1)
            h = (row[x0] * (1 - fx) + row[x1] * fx) * (1 - fy) + (row1[x0] * (1 - fx) + row1[x1] * fx) * fy
            grain = rng.randint(-3, 3)
            if h < -0.1:  # water
                r, g, b = 30 + 40 * (h + 1), 60 + 60 * (h + 1), 140 + 60 * (h + 1)
            elif h < 0.4:  # fields
                r, g, b = 70 + 120 * h, 120 + 90 * h, 40 + 30 * h
            else:  # rock and snow
                v = min(255, 120 + 160 * (h - 0.4))
                r, g, b = v, v, v + 5
            sky = y < height // 5
            if sky:
                r, g, b = 120 + y * 60 // height, 170 + y * 40 // height, 235
            pixels[o + 3 * x] = max(0, min(255, int(b) + grain))
            pixels[o + 3 * x + 1] = max(0, min(255, int(g) + grain))
            pixels[o + 3 * x + 2] = max(0, min(255, int(r) + grain))
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def make_audio(path, seconds):
    """16-bit stereo WAV: sox's plucked strings where sox is installed,
    otherwise a synthesized chord sequence with vibrato and noise."""
    if shutil.which("sox"):
        notes = ["C3", "E3", "G3", "A3", "F3", "D3", "G3", "B3"]
        parts = []
        per = seconds / len(notes)
        for i, note in enumerate(notes):
            parts.append(["synth", "%.2f" % per, "pluck", note, "pluck", notes[(i + 2) % len(notes)].replace("3", "4")])
        tmp = []
        for i, p in enumerate(parts):
            t = path + ".%d.wav" % i
            subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", t] + p + ["remix", "1,2", "1,2v0.8"],
                           check=True, stderr=subprocess.DEVNULL)
            tmp.append(t)
        subprocess.run(["sox"] + tmp + [path, "reverb", "30"], check=True, stderr=subprocess.DEVNULL)
        for t in tmp:
            os.remove(t)
        return
    rate = 44100
    rng = random.Random(3)
    frames = bytearray()
    chords = [(130.8, 164.8, 196.0), (110.0, 138.6, 164.8), (174.6, 220.0, 261.6), (196.0, 246.9, 293.7)]
    for i in range(int(seconds * rate)):
        t = i / rate
        chord = chords[int(t / 2) % len(chords)]
        env = math.exp(-3 * (t % 2))
        s = sum(math.sin(2 * math.pi * f * t * (1 + 0.002 * math.sin(5 * t))) for f in chord) * env / 3
        left = int(max(-1, min(1, 0.6 * s + rng.gauss(0, 0.01))) * 32767)
        right = int(max(-1, min(1, 0.5 * s + rng.gauss(0, 0.01))) * 32767)
        frames += struct.pack("<hh", left, right)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" + struct.pack("<I", len(frames)))
        f.write(frames)


def build_corpus(directory, size):
    os.makedirs(directory, exist_ok=True)
    files = []

    def keep(name, make):
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            data = make()
            if data is not None:
                with open(path + ".tmp", "wb") as f:
                    f.write(data)
                os.replace(path + ".tmp", path)
        files.append(path)

    keep("prose.txt", lambda: collect_files(["/usr/share/common-licenses", "/usr/share/doc"], prose_file, size))
    keep("source.h", lambda: collect_files(["/usr/include"], source_file, size))
    keep("x86.bin", lambda: collect_files(["/usr/bin"], elf_file, size))
    side = int(math.sqrt(size / 3 / 1.5))
    keep("image.bmp", lambda: make_image(int(side * 1.5), side))
    audio = os.path.join(directory, "audio.wav")
    if not os.path.exists(audio):
        make_audio(audio + ".tmp.wav", max(2.0, size / 176400))
        os.replace(audio + ".tmp.wav", audio)
    files.append(audio)
    return files


# ---------------------------------------------------------------- timing

def run_time(argv, cwd, stdout_path=None):
    """Processor seconds (user + system, all threads) of one run; output to
    /dev/null unless a path is given. On a machine shared with other work,
    wall time mostly measures the neighbours; processor time does not."""
    return run_times(argv, cwd, stdout_path)[0]


def run_times(argv, cwd, stdout_path=None):
    """Processor seconds and wall seconds of one run (see run_time). A
    program that puts work on a second thread takes less wall time than
    processor time: the user waits for the wall time."""
    out = open(stdout_path or os.devnull, "wb")
    err = open(os.path.join(cwd, ".stderr"), "wb")
    started = time.monotonic()
    p = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=err)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - started
    p.returncode = os.waitstatus_to_exitcode(status)
    out.close()
    err.close()
    if p.returncode != 0:
        with open(os.path.join(cwd, ".stderr"), "rb") as f:
            message = f.read().decode(errors="replace")[-300:]
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), p.returncode, message))
    return max(usage.ru_utime + usage.ru_stime, 1e-4), max(wall, 1e-4)


class Codec:
    def __init__(self, name, suffix, encode, decode, group):
        self.name, self.suffix, self.encode, self.decode, self.group = name, suffix, encode, decode, group


def codecs(bixarc, quick):
    c = []
    for method in ("lz", "ppmd"):
        for level in range(1, 6):
            c.append(Codec("bixarc %s %d" % (method, level), ".%s%d.bix" % (method, level),
                           lambda src, dst, m=method, l=level: ([bixarc, "create", "-q", "--method", m, "--level", str(l),
                                                                 dst, src], None),
                           lambda src, b=bixarc: ([b, "test", "-q", src], None), "bix"))
    c.append(Codec("bixarc auto 5", ".auto5.bix",
                   lambda src, dst: ([bixarc, "create", "-q", "--method", "auto", "--level", "5", dst, src], None),
                   lambda src, b=bixarc: ([b, "test", "-q", src], None), "bix"))

    def stream(prog, flags, suffix, dec):
        return Codec("%s %s" % (prog, flags), suffix, lambda src, dst: ([prog, flags, "-c", src], dst),
                     lambda src: (dec + [src], None), "peer")

    c.append(stream("gzip", "-6", ".6.gz", ["gzip", "-dc"]))
    c.append(stream("gzip", "-9", ".9.gz", ["pigz", "-dc"]))
    c.append(stream("pigz", "-9", ".p9.gz", ["pigz", "-dc"]))
    c.append(stream("libdeflate-gzip", "-6", ".ld6.gz", ["libdeflate-gzip", "-dc"]))
    c.append(stream("libdeflate-gzip", "-12", ".ld12.gz", ["libdeflate-gzip", "-dc"]))
    c.append(stream("bzip2", "-9", ".bz2", ["bzip2", "-dc"]))
    c.append(stream("xz", "-6", ".6.xz", ["xz", "-dc"]))
    c.append(stream("xz", "-9", ".9.xz", ["xz", "-dc"]))
    c.append(stream("zstd", "-3", ".3.zst", ["zstd", "-qdc"]))
    c.append(stream("zstd", "-19", ".19.zst", ["zstd", "-qdc"]))
    return c


def measure_file(path, work, codec_list, decode_runs, encode_runs):
    size = os.path.getsize(path)
    rows = []
    results = {}
    for codec in codec_list:
        packed = os.path.join(work, os.path.basename(path) + codec.suffix)
        if os.path.exists(packed):
            os.remove(packed)
        best = 1e30
        for _ in range(encode_runs):
            if os.path.exists(packed):
                os.remove(packed)
            argv, stdout = codec.encode(path, packed)
            best = min(best, run_time(argv, work, stdout))
        results[codec.name] = {"packed": packed, "size": os.path.getsize(packed), "enc": best, "dec": 1e30,
                               "decWall": 1e30}
    # Decoding: rounds over all codecs, so that each sees the machine alike.
    for _ in range(decode_runs):
        for codec in codec_list:
            r = results[codec.name]
            argv, _ = codec.decode(r["packed"])
            cpu, wall = run_times(argv, work)
            r["dec"] = min(r["dec"], cpu)
            r["decWall"] = min(r["decWall"], wall)
    return size, results


def print_table(name, size, results, codec_list):
    pigz9 = results.get("gzip -9", {})
    print("\n== %s: %d bytes" % (name, size))
    print("%-22s %10s %7s %9s %9s %10s %10s" % ("codec", "bytes", "ratio", "enc MB/s", "dec MB/s", "dec/pigz",
                                             "wall/pigz"))
    for codec in codec_list:
        r = results[codec.name]
        rel = relWall = ""
        if pigz9 and codec.group == "bix":
            rel = "%9.2fx" % (r["dec"] / pigz9["dec"])
            relWall = "%9.2fx" % (r["decWall"] / pigz9["decWall"])
        print("%-22s %10d %6.2f%% %9.2f %9.1f %10s %10s" % (codec.name, r["size"], 100.0 * r["size"] / size,
                                                          size / 1e6 / r["enc"], size / 1e6 / r["dec"], rel,
                                                          relWall))
    sys.stdout.flush()


def target_name(args):
    return "i686" if args.flavour == "win32" else "x86-64"


def say_flavour(args):
    if args.flavour == "win64":
        print("(this machine cannot run 32-bit programs: the 64-bit build runs under wine64)")


# Each Windows row decodes enough copies of its file (by the native time)
# that decoding takes SPREADS_PER_ROW times Wine's start-up spread and at
# least a quarter of a second, with at most MAX_COPIES copies.
SPREADS_PER_ROW = 10
MAX_COPIES = 16


def copies_archive(args, work, name, codec_name, copies):
    """An archive of `copies` copies of the file `name` (in work), each a
    separate entry packed as codec_name packs it, made by the native
    bixarc; returns its path relative to work."""
    method, level = codec_name.split()[1:3]
    folder = os.path.join(work, "%s-copies-%d" % (name, copies))
    if not os.path.isdir(folder):
        os.makedirs(folder)
        for k in range(copies):
            os.link(os.path.join(work, name), os.path.join(folder, "copy%02d-%s" % (k, name)))
    archive = "%s-%s-%s-x%d.bix" % (name, method, level, copies)
    if os.path.exists(archive):
        os.remove(archive)
    run_time([os.path.join(args.build, "bixarc"), "create", "-q", "--method", method, "--level", level,
              archive, os.path.relpath(folder, work)], work)
    return archive


def pigz_per_copy(results, work, copies, runs):
    """pigz -dc's time for one copy, decoding `copies` gzip -9 members of
    the file in one run, as the Windows row decodes its copies."""
    single = results["gzip -9"]["packed"]
    joined = "%s-x%d" % (single, copies)
    if not os.path.exists(joined):
        with open(single, "rb") as f:
            member = f.read()
        with open(joined, "wb") as f:
            f.write(member * copies)
    return min(run_time(["pigz", "-dc", joined], work) for _ in range(runs)) / copies


def wine_section(args, corpus_files, work, all_results):
    exe = os.path.join(REPO, "build", args.flavour, "bixarc.exe")
    wine_run = os.path.join(REPO, "scripts", "wine-run")
    if not os.path.exists(exe):
        print("\n(no build/%s/bixarc.exe: the Windows figures are skipped)" % args.flavour)
        return
    env = dict(os.environ)
    env.setdefault("BIX_WINE_ROOT", "/tmp/bixarc-bench-wine")
    os.environ.update(env)
    try:
        run_time([wine_run, exe, "--version"], work)
    except RuntimeError as e:
        print("\n(Wine does not run bixarc.exe here: %s)" % e)
        return
    # Starting a program under Wine costs a fixed time; it is measured and
    # taken off, so that the rows compare decoding.
    starts = [run_time([wine_run, exe, "--version"], work) for _ in range(5)]
    start, spread = min(starts), max(starts) - min(starts)
    print("\n== Windows build (%s) under Wine: bixarc.exe test, start-up %.3f s taken off (spread %.3f s)" %
          (target_name(args), start, spread))
    say_flavour(args)
    print("%-12s %-14s %6s %9s %9s %10s" % ("file", "codec", "copies", "dec MB/s", "native", "dec/pigz"))
    # Wine starts a program in tens of milliseconds, with a spread of a few:
    # more runs, so that the best of them leaves the decoding, and enough
    # copies of the file per run that decoding stands clear of the spread.
    # pigz decodes as many copies per run, so both pay one start-up per run.
    runs = 3 if args.quick else 5
    for path in corpus_files:
        name = os.path.basename(path)
        size, results = all_results[name]
        pigz_times = {}  # per number of copies: rows with as many copies share one figure
        for codec_name in ("bixarc lz 1", "bixarc lz 5", "bixarc ppmd 2", "bixarc ppmd 5"):
            r = results[codec_name]
            native = r["dec"]
            copies = min(MAX_COPIES, max(1, math.ceil(max(SPREADS_PER_ROW * spread, 0.25) / native)))
            packed = copies_archive(args, work, name, codec_name, copies)
            t = (min(run_time([wine_run, exe, "test", "-q", packed], work) for _ in range(runs)) - start) / copies
            if t * copies < max(spread, 0.005):
                # Less than Wine's start-up spread: no figure worth printing.
                print("%-12s %-14s %6d %9s %9.1f %10s   (within the start-up spread)" %
                      (name, codec_name, copies, "-", size / 1e6 / native, "-"))
                continue
            if copies not in pigz_times:
                pigz_times[copies] = pigz_per_copy(results, work, copies, runs)
            pigz9 = pigz_times[copies]
            print("%-12s %-14s %6d %9.1f %9.1f %9.2fx" % (name, codec_name, copies, size / 1e6 / t,
                                                          size / 1e6 / native, t / pigz9))
        sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--no-wine", action="store_true")
    ap.add_argument("--build", default=os.path.join(REPO, "build", "bench"))
    # win32, or win64 on a machine that cannot run 32-bit programs.
    ap.add_argument("--flavour", choices=("win32", "win64"), default="win32")
    args = ap.parse_args()
    size = (512 << 10) if args.quick else (2 << 20)
    # Made once per size and kept: the same bytes from run to run.
    corpus_dir = os.path.join(REPO, "build", "bench-corpus", "%dk" % (size >> 10))
    work = os.path.join(REPO, "build", "bench-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chdir(work)
    t0 = time.time()
    files = build_corpus(corpus_dir, size)
    print("corpus in %s (%s): %s" % (corpus_dir, "quick" if args.quick else "full",
                                     ", ".join("%s %d" % (os.path.basename(f), os.path.getsize(f)) for f in files)))
    bixarc = os.path.join(args.build, "bixarc")
    codec_list = codecs(bixarc, args.quick)
    all_results = {}
    for path in files:
        # bixarc stores the name as given: pack a copy beside the archives.
        local = os.path.join(work, os.path.basename(path))
        shutil.copyfile(path, local)
        size_, results = measure_file(os.path.basename(path), work, codec_list, 2 if args.quick else 3, 1)
        all_results[os.path.basename(path)] = (size_, results)
        print_table(os.path.basename(path), size_, results, codec_list)
    if not args.no_wine:
        wine_section(args, files, work, all_results)

    bench = os.path.join(args.build, "bench")
    prose = files[0]
    print("\n== In-process LZ decoding beside inflate and libdeflate (best CPU time)")
    sys.stdout.flush()
    lz_args = [os.path.join(bench, "bench_lz"), "-d", "3" if args.quick else "5"] + files[:4]  # prose, source, x86, image
    subprocess.run(lz_args, check=True)
    win_lz = os.path.join(REPO, "build", "bench-" + args.flavour, "bench", "bench_lz.exe")
    if not args.no_wine and os.path.exists(win_lz):
        print("\n== In-process LZ decoding, %s build under Wine, beside zlib built for %s (best wall time)" %
              (target_name(args), target_name(args)))
        say_flavour(args)
        sys.stdout.flush()
        done = subprocess.run([os.path.join(REPO, "scripts", "wine-run"), win_lz, "-d", "9" if args.quick else "15"] +
                              lz_args[3:])
        if done.returncode != 0:
            print("(Wine did not run bench_lz.exe: exit code %d)" % done.returncode)
    for label, f in (("prose", prose), ("source", files[1])):
        print("\n== PPMd per level on %s: decode time per byte over the pointer-chase floor" % label)
        sys.stdout.flush()
        subprocess.run([os.path.join(bench, "bench_ppmd")] + (["--quick"] if args.quick else []) + [f], check=True)
    if not args.no_wine and os.environ.get("BIX_WINE_ROOT"):
        # The Wine server of the bench's prefix and its device programs
        # would otherwise stay behind.
        subprocess.run([os.path.join(REPO, "scripts", "wine-run"), "--stop"], stdout=subprocess.DEVNULL)
    print("\nbench: %.0f s" % (time.time() - t0))


if __name__ == "__main__":
    main()
