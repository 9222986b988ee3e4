#!/usr/bin/env python3
"""zaplata-pack apply killed with SIGKILL at many points of a journaled run:
the next start must bring back the exact old tree (apply --undo-only), and a
run after that must leave the exact new tree, with no journal or backup left.

Usage: kill_apply.py --pack ZAPLATA_PACK --stub ZAPLATA_EXE --work DIR
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time

from kit import manifest as manifest_text


def make_trees(root):
    """An old and a new game: large files rebuilt from their old versions,
    files edited, files added in new directories, one file only the old has."""
    rnd = random.Random(7)
    old, new = os.path.join(root, "old"), os.path.join(root, "new")
    for base in (old, new):
        os.makedirs(base)

    def put(base, rel, data):
        path = os.path.join(base, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    for i in range(12):
        data = bytearray(rnd.randbytes(3_000_000))
        put(old, f"data/pak{i}.bin", bytes(data))
        for _ in range(20):  # scattered edits keep most of the file copyable
            at = rnd.randrange(len(data) - 5000)
            data[at:at + 2000] = rnd.randbytes(2000)
        put(new, f"data/pak{i}.bin", bytes(data) + rnd.randbytes(100_000))
    for i in range(200):
        text = rnd.randbytes(rnd.randrange(100, 20_000))
        put(old, f"scripts/s{i % 10}/f{i}.js", text)
        put(new, f"scripts/s{i % 10}/f{i}.js", text if i % 3 else text[:50] + b"changed" + text[50:])
    for i in range(60):
        put(new, f"added/level{i % 4}/deep/n{i}.dat", rnd.randbytes(rnd.randrange(1000, 200_000)))
    put(old, "gone.txt", b"only in the old version")
    return old, new


def tree(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            out[os.path.relpath(os.path.join(dirpath, d), root)] = None
        for f in filenames:
            p = os.path.join(dirpath, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = fh.read()
    return out


def diff(got, want):
    lines = [f"extra {k}" for k in got if k not in want]
    lines += [f"missing {k}" for k in want if k not in got]
    lines += [f"differs {k}" for k in got if k in want and got[k] != want[k]]
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pack", required=True)
    ap.add_argument("--stub", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    work = os.path.join(a.work, "kill-apply")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    old, new = make_trees(work)
    subprocess.run([a.pack, "sample", os.path.join(work, "kit")], check=True, stdout=subprocess.DEVNULL)
    manifest = os.path.join(work, "manifest.toml")
    with open(manifest, "w") as f:
        f.write(manifest_text("Oprava", "directory = 'C:\\Hry\\Test'", background="kit/skin/background.bmp"))
    setup = os.path.join(work, "setup.exe")
    subprocess.run([a.pack, "build", manifest, "-o", setup, "--stub", a.stub], check=True, stdout=subprocess.DEVNULL)

    old_tree, new_tree = tree(old), tree(new)
    new_tree["gone.txt"] = old_tree["gone.txt"]  # kept: the manifest does not ask to delete it
    game = os.path.join(work, "game")

    def fresh():
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(old, game)

    journal_path = os.path.join(game, "zaplata.journal")

    def watched_run():
        """A whole run, watched as the kills watch it: how long it took, and
        how long its journal was there (None when it was never seen)."""
        proc = subprocess.Popen([a.pack, "apply", setup, "--game-dir", game], stdout=subprocess.DEVNULL)
        start = time.monotonic()
        appeared = gone = None
        while proc.poll() is None:
            there = os.path.exists(journal_path)
            now = time.monotonic() - start
            if there and appeared is None:
                appeared = now
            elif not there and appeared is not None and gone is None:
                gone = now
            time.sleep(0.0005)
        took = time.monotonic() - start
        if proc.returncode != 0:
            raise subprocess.CalledProcessError(proc.returncode, proc.args)
        return took, None if appeared is None else (gone or took) - appeared

    # How long a whole run takes, and how long its journal lives, to spread
    # the kills over them: a kill aimed by the whole run alone lands after the
    # commit more often the larger the share of start-up in it.
    whole = life = None
    for _ in range(3):
        fresh()
        took, lived = watched_run()
        whole = took if whole is None else min(whole, took)
        if lived is not None:
            life = lived if life is None else min(life, lived)
        problems = diff(tree(game), new_tree)
        if problems:
            print("an uninterrupted run left", problems[:10])
            return 1
    if life is None:
        life = whole

    def kill_at(fraction, journal):
        """Starts a run and kills it: after fraction of a whole run, or, with
        journal, that far into the life of its journal (a loaded machine
        stretches the start unevenly, and a kill before the journal exists
        tests nothing of the recovery)."""
        proc = subprocess.Popen([a.pack, "apply", setup, "--game-dir", game], stdout=subprocess.DEVNULL)
        start = time.monotonic()
        lived = None
        if journal:
            while not os.path.exists(journal_path) and proc.poll() is None and time.monotonic() - start < 60:
                time.sleep(0.0005)
            # Watched up to the kill: a journal gone before it says how long
            # this run's journal lived, for the next aim.
            appeared = time.monotonic()
            while time.monotonic() - appeared < life * fraction:
                if not os.path.exists(journal_path) or proc.poll() is not None:
                    lived = time.monotonic() - appeared
                    break
                time.sleep(0.0005)
        else:
            time.sleep(whole * fraction)
        proc.send_signal(signal.SIGKILL)
        return proc, lived

    interrupted = 0
    points = [(f, False) for f in (0.02, 0.05)] + [(f, True) for f in (0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 0.99)]

    def one_kill(fraction, journal):
        """A kill and its recovery, checked. Returns ((hit, lived), None) when
        all is sound: whether the kill hit a run in progress, and how long the
        journal lived when the run ended first (else None); (None, 1) when not."""
        fresh()
        proc, lived = kill_at(fraction, journal)
        proc.wait()
        killed = proc.returncode == -signal.SIGKILL
        had_journal = os.path.exists(os.path.join(game, "zaplata.journal"))
        undo = subprocess.run([a.pack, "apply", setup, "--game-dir", game, "--undo-only"],
                              capture_output=True, text=True)
        if undo.returncode != 0:
            print(f"kill at {fraction:.2f}: recovery failed: {undo.stderr.strip()}")
            return None, 1
        # A journal is undone to the old tree, or, when the kill came after the
        # commit, finished to the new one; without a journal the run had either
        # changed nothing yet or ended.
        # A kill that lands after the run removed its journal, in the moment
        # before the process ends, finds the new tree whole: that is sound too,
        # while anything between the two trees is not.
        got = tree(game)
        if had_journal:
            want = new_tree if "finished" in undo.stdout else old_tree
        elif proc.returncode == 0 or (killed and got == new_tree):
            want = new_tree
        else:
            want = old_tree
        problems = diff(got, want)
        if problems:
            print(f"kill at {fraction:.2f} ({'journal' if had_journal else 'no journal'}): "
                  f"recovery left {problems[:10]}")
            return None, 1
        done = subprocess.run([a.pack, "apply", setup, "--game-dir", game], capture_output=True, text=True)
        problems = diff(tree(game), new_tree)
        if done.returncode != 0 or problems:
            print(f"kill at {fraction:.2f}: the run after recovery: exit {done.returncode} "
                  f"{done.stderr.strip()} {problems[:10]}")
            return None, 1
        what = ("recovered (" + ("finished" if "finished" in undo.stdout else "undone") + ")" if had_journal
                else "the run had ended" if want is new_tree else "before the journal")
        where = " of its journal's life" if journal else " of a whole run"
        print(f"kill at {fraction:.2f}{where}: {what}, then patched")
        return (killed and had_journal, lived), None

    # A run faster than the calibrating ones ends before a late kill: the
    # point is tried again, up to twice, aimed by the life its journal had.
    for fraction, journal in points:
        for _ in range(3):
            outcome, failed = one_kill(fraction, journal)
            if failed is not None:
                return failed
            hit, lived = outcome
            if hit or not journal or lived is None:
                break
            life = min(life, lived)
        interrupted += hit
    print(f"{interrupted} of {len(points)} kills hit a run in progress "
          f"(a whole run takes {whole:.2f} s, its journal lives {life:.2f} s)")
    return 0 if interrupted >= len(points) // 2 else 1


if __name__ == "__main__":
    sys.exit(main())
