#!/usr/bin/env python3
"""Extracts every archive of the independent fixture set with bixarc and
compares the result with the fixture manifest: exit code, comment, and each
entry's presence, kind, size and SHA-256.

usage: conformance.py BIXARC [FIXTURES_DIR]
       conformance.py --sfx MODULE [FIXTURES_DIR]

BIXARC is the archiver's command, split like a shell would split it, so that
a runner may stand before it (e.g. "scripts/wine-run build/win32/bixarc.exe").
With --sfx, each archive is joined to the self-extractor MODULE (e.g.
build/win64/bixsfx.exe), which extracts it silently under the Wine bench.

Cases named in NOT_YET_SUPPORTED are still run; their failures are reported
as "not yet supported" and do not fail the run, and a pass is reported so the
list can shrink. Exit status: 0 when every other case passes.
"""
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

# Cases whose features the archiver cannot read yet; empty once all are in.
NOT_YET_SUPPORTED = set(os.environ.get("BIX_CONFORMANCE_PENDING", "").split())


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def run_archiver(bixarc, fixtures, case, out):
    """Extracts the case with the archiver; returns its exit code and errors."""
    env = dict(os.environ)
    env.pop("BIXARC_PASSWORD", None)
    if case.get("password") is not None:
        env["BIXARC_PASSWORD"] = case["password"]
    run = subprocess.run(bixarc + ["extract", os.path.join(fixtures, case["open"]), "-o", out],
                         env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return run.returncode, run.stderr.decode(errors="replace").strip()[-300:]


class SfxRunner:
    """Joins the self-extractor module with a case's archive and runs it
    silently under the Wine bench (scripts/wine-run), with the output folder
    as its current folder. A password is typed into the module's password
    dialog; after errors, the error box and the start dialog are closed the
    way a user would."""

    START_TITLE = "Bixarc self-extracting archive"

    def __init__(self, module, wine_run):
        self.module = module
        self.wine_run = wine_run
        self.probe_exe = os.path.join(os.path.dirname(module), "e2e", "dialog_probe.exe")

    def probe(self, *args):
        return subprocess.run([self.wine_run, self.probe_exe] + list(args), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60).returncode == 0

    def __call__(self, fixtures, case, out):
        folder = tempfile.mkdtemp(prefix="bix-sfx-")
        try:
            # The module is joined with the first file; the others stay beside
            # it under their names (a set's next volume is name.part2.bix).
            exe = os.path.join(folder, os.path.splitext(case["open"])[0] + ".exe")
            with open(exe, "wb") as joined:
                for part in (self.module, os.path.join(fixtures, case["open"])):
                    with open(part, "rb") as f:
                        shutil.copyfileobj(f, joined)
            for name in case["files"]:
                if name != case["open"]:
                    shutil.copy(os.path.join(fixtures, name), folder)
            run = subprocess.Popen([self.wine_run, exe, "/s"], cwd=out, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            deadline = time.time() + 120
            typed = False
            while run.poll() is None and time.time() < deadline:
                time.sleep(0.5)
                if case.get("password") is not None and not typed and self.probe("wait", "Enter password", "0"):
                    self.probe("settext", "Enter password", "101", case["password"])
                    typed = self.probe("command", "Enter password", "1")
                elif self.probe("wait", "Error", "0"):
                    self.probe("command", "Error", "1")
                    self.probe("command", self.START_TITLE, "1")
            if run.poll() is None:
                subprocess.run([self.wine_run, "--kill", os.path.basename(exe)], timeout=60)
                run.wait(timeout=60)
                return None, "did not end within 120 seconds"
            return run.returncode, run.stdout.read().decode(errors="replace").strip()[-300:]
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def check_case(extract, fixtures, case, bixarc=None):
    problems = []
    with tempfile.TemporaryDirectory(prefix="bix-conf-") as out:
        code, errors = extract(fixtures, case, out)
        expected_exit = case.get("exit") or 0
        if code != expected_exit:
            problems.append("exit code %s, expected %d (%s)" % (code, expected_exit, errors))
        for entry in case["entries"]:
            path = os.path.join(out, *entry["path"].split("/"))
            if entry.get("expect") == "absent":
                if os.path.lexists(path):
                    problems.append("%s: extracted but must not be" % entry["path"])
                continue
            if entry["is_dir"]:
                if not os.path.isdir(path):
                    problems.append("%s: folder missing" % entry["path"])
                continue
            if not os.path.isfile(path):
                problems.append("%s: file missing" % entry["path"])
                continue
            size = os.path.getsize(path)
            if size != entry["size"]:
                problems.append("%s: size %d, expected %d" % (entry["path"], size, entry["size"]))
            elif entry.get("sha256") and sha256_of(path) != entry["sha256"]:
                problems.append("%s: content differs" % entry["path"])
    # The archiver also prints the comment; the module shows it in its dialog.
    if bixarc is not None and case.get("comment") is not None:
        archive = os.path.join(fixtures, case["open"])
        run = subprocess.run(bixarc + ["comment", archive], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60)
        got = run.stdout.decode("utf-8", errors="replace")
        if run.returncode != 0 or got != case["comment"]:
            problems.append("comment differs: %r" % got[:120])
    return problems


def main():
    args = sys.argv[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    if len(args) >= 2 and args[0] == "--sfx":
        module = os.path.abspath(args[1])
        if not os.path.isfile(module):
            print("conformance: no module at %s" % module)
            return 1
        bixarc = None
        extract = SfxRunner(module, os.path.join(here, "..", "..", "scripts", "wine-run"))
        args = args[2:]
    elif args:
        bixarc = shlex.split(args[0])
        extract = lambda fixtures, case, out: run_archiver(bixarc, fixtures, case, out)
        args = args[1:]
    else:
        print(__doc__)
        return 2
    fixtures = args[0] if args else os.path.join(here, "..", "..", "..", "shared", "fixtures")
    with open(os.path.join(fixtures, "MANIFEST.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    passed = failed = pending = 0
    for case in manifest:
        problems = check_case(extract, fixtures, case, bixarc)
        name = case["case"]
        if not problems:
            passed += 1
            note = " (listed as not yet supported: remove it from the list)" if name in NOT_YET_SUPPORTED else ""
            print("PASS %s%s" % (name, note))
        elif name in NOT_YET_SUPPORTED:
            pending += 1
            print("NOT YET SUPPORTED %s: %s" % (name, problems[0]))
        else:
            failed += 1
            print("FAIL %s" % name)
            for problem in problems:
                print("     " + problem)
    print("conformance: %d passed, %d failed, %d not yet supported" % (passed, failed, pending))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
