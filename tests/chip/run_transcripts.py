#!/usr/bin/env python3
"""Runs the console transcripts listed in tests/chip/transcripts.txt against the emulator image:
run_transcripts.py RUNNER (tests/chip/qemu-ostrel, which takes the host program's options).

The same case files and expected bytes as on the simulated board; the cases the list skips are
left out (each has its reason there). The files run in parallel, one qemu each.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRANSCRIPTS = os.path.join(ROOT, "tests", "transcripts")


def load_list():
    files, skips = [], {}
    with open(os.path.join(HERE, "transcripts.txt")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("skip:"):
                name, case = line[5:].strip().split(":", 1)
                skips.setdefault(name.strip(), set()).add(case.strip())
            else:
                files.append(line)
    return files, skips


def without(path, cases, out_dir):
    """A copy of a case file without the named cases."""
    kept, skipping, found = [], False, set()
    with open(path, encoding="latin-1") as f:
        for line in f.read().split("\n"):
            if line.startswith("=== "):
                skipping = line[4:].strip() in cases
                if skipping:
                    found.add(line[4:].strip())
            if not skipping:
                kept.append(line)
    missing = cases - found
    if missing:
        raise SystemExit(f"run_transcripts: {os.path.basename(path)} has no case {missing}")
    out = os.path.join(out_dir, os.path.basename(path))
    with open(out, "w", encoding="latin-1") as f:
        f.write("\n".join(kept))
    return out


def run(runner, path):
    p = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "transcript.py"), runner, path],
                       capture_output=True, text=True)
    return os.path.basename(path), p.returncode, p.stdout + p.stderr


def main():
    runner = os.path.abspath(sys.argv[1])
    files, skips = load_list()
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for name in files:
            path = os.path.join(TRANSCRIPTS, name)
            paths.append(without(path, skips[name], tmp) if name in skips else path)
        jobs = int(os.environ.get("CHIP_JOBS", os.cpu_count() or 2))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            results = list(pool.map(lambda p: run(runner, p), paths))
        for k, (name, rc, out) in enumerate(results):
            if rc:
                # qemu takes the typed bytes from its input when its main loop comes round, in
                # real time, while an idle guest's clock jumps ahead: on a loaded machine an
                # escape sequence can arrive split. A file that fails runs once more on its own.
                print(f"{name}:\n{out}(run again on its own)")
                name, rc, out = run(runner, paths[k])
            last = out.strip().splitlines()[-1] if out.strip() else ""
            n_ok, _, n_all = last.partition(" ")[0].partition("/")
            if n_ok.isdigit() and n_all.isdigit():
                passed += int(n_ok)
                failed += int(n_all) - int(n_ok)
            elif rc:
                failed += 1
            print(f"{name}: {last}" if rc == 0 else f"{name}:\n{out}")
    skipped = sum(len(s) for s in skips.values())
    if os.environ.get("CHIP_START"):
        print(f"chip job: {int(time.time()) - int(os.environ['CHIP_START'])} s")
    print(f"emulator: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
