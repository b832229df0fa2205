#!/usr/bin/env python3
"""Extracts every archive of the independent fixture set with bixarc and
compares the result with the fixture manifest: exit code, comment, and each
entry's presence, kind, size and SHA-256.

usage: conformance.py BIXARC [FIXTURES_DIR]

BIXARC is the archiver's command, split like a shell would split it, so that
a runner may stand before it (e.g. "scripts/wine-run build/win32/bixarc.exe").

Cases named in NOT_YET_SUPPORTED are still run; their failures are reported
as "not yet supported" and do not fail the run, and a pass is reported so the
list can shrink. Exit status: 0 when every other case passes.
"""
import hashlib
import json
import shlex
import os
import subprocess
import sys
import tempfile

# Cases whose features the archiver cannot read yet; empty once all are in.
NOT_YET_SUPPORTED = set(os.environ.get("BIX_CONFORMANCE_PENDING", "").split())


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def check_case(bixarc, fixtures, case):
    problems = []
    env = dict(os.environ)
    env.pop("BIXARC_PASSWORD", None)
    if case.get("password") is not None:
        env["BIXARC_PASSWORD"] = case["password"]
    archive = os.path.join(fixtures, case["open"])
    with tempfile.TemporaryDirectory(prefix="bix-conf-") as out:
        run = subprocess.run(bixarc + ["extract", archive, "-o", out],
                             env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
        expected_exit = case.get("exit") or 0
        if run.returncode != expected_exit:
            problems.append("exit code %d, expected %d (%s)" % (
                run.returncode, expected_exit,
                run.stderr.decode(errors="replace").strip()[-300:]))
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
    if case.get("comment") is not None:
        run = subprocess.run(bixarc + ["comment", archive], env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        got = run.stdout.decode("utf-8", errors="replace")
        if run.returncode != 0 or got != case["comment"]:
            problems.append("comment differs: %r" % got[:120])
    return problems


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    bixarc = shlex.split(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "..", "..", "shared", "fixtures")
    with open(os.path.join(fixtures, "MANIFEST.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    passed = failed = pending = 0
    for case in manifest:
        problems = check_case(bixarc, fixtures, case)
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
