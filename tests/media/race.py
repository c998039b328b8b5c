#!/usr/bin/python3
"""Races another process against vorlix-check --fix on a mounted medium.

    race.py --check VORLIX-CHECK --dir DIR --mode save|save-new|swap [--trials N] [--seconds S]

Each trial makes a fresh folder under DIR holding NOTE.TXT, runs
`vorlix-check --fix --check-extension --fix-extension` on it (NOTE.TXT must
become NOTE.txt) and, at the same time, lets a second process work on the same
folder:

save  the second process saves NOTE.TXT the way editors do (writes NOTE.TXT.tmp,
      then renames it over NOTE.TXT), one to three times, starting at a random
      moment of the run. Afterwards the content it saved last must still be in
      the folder under some name, and no content may stand under two names.
save-new  the same, but the second process saves NOTE.txt, the very name the
      repair is about to give NOTE.TXT: the repair must never replace that save.
      Only a file system that can refuse to replace (renameat2 flags, or hard
      links) makes that sure: where it has neither, the last rename replaces
      whatever stands under the new name at that moment.
swap  the second process moves NOTE.TXT aside, makes a folder NOTE.TXT in its
      place, removes that folder again and puts the file back, up to twenty
      times from a random moment of the run on. A folder must never be
      renamed: the second process must always find its folder where it made
      it, no folder may be left in the end, and the file must be there exactly
      once.

The trials stop after N trials or S seconds, whichever comes first. Prints one
line per failed trial and a summary line; ends 1 when any trial failed, or when
the file was never renamed (then nothing was raced).
"""

import argparse
import os
import random
import select
import shutil
import subprocess
import sys
import time

NAME = b"NOTE.TXT"
NEW_NAME = b"NOTE.txt"
CHECK_TIMEOUT = 30.0  # one vorlix-check run on a folder of two entries
CHILD_TIMEOUT = 30.0
RUN_TIMES = []  # how long each vorlix-check run took, to spread the other process's moves over a run


def contents(folder):
    """{name: bytes} of the regular files, and the names of the folders, in folder."""
    files, folders = {}, []
    for entry in os.scandir(folder):
        if entry.is_dir(follow_symlinks=False):
            folders.append(entry.name)
        elif entry.is_file(follow_symlinks=False):
            with open(entry.path, "rb") as f:
                files[entry.name] = f.read()
    return files, folders


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Child:
    """A forked process that runs work(report) and hands back one line of text.

    The child waits for go() before it starts, and work may call stopping() to
    learn that stop() was called."""

    def __init__(self, work):
        go_read, self.go_write = os.pipe()
        self.stop_read, self.stop_write = os.pipe()
        self.result_read, result_write = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self.go_write)
            os.close(self.stop_write)
            os.close(self.result_read)
            code = 0
            try:
                os.read(go_read, 1)
                text = work(self.stopping)
            except BaseException as error:  # reported to the parent, never raised across fork
                text, code = "error: %r" % (error,), 1
            os.write(result_write, text.encode())
            os._exit(code)
        os.close(go_read)
        os.close(self.stop_read)
        os.close(result_write)

    def stopping(self):
        return bool(select.select([self.stop_read], [], [], 0)[0])

    def go(self):
        os.write(self.go_write, b"g")

    def stop(self):
        try:
            os.write(self.stop_write, b"s")
        except BrokenPipeError:
            pass  # the child has ended already

    def result(self, timeout):
        """The child's line, or None when it did not finish within timeout (it is then killed)."""
        ready = select.select([self.result_read], [], [], timeout)[0]
        text = None
        if ready:
            chunks = []
            while True:
                chunk = os.read(self.result_read, 65536)
                if not chunk:
                    break
                chunks.append(chunk)
            text = b"".join(chunks).decode()
        else:
            os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        for fd in (self.go_write, self.stop_write, self.result_read):
            os.close(fd)
        return text


def saver(folder, name, trial, saves, delay, gap):
    """Saves name through name + ".tmp"; hands back the content saved last."""

    def work(stopping):
        last = ""
        time.sleep(delay)  # puts the first save at a random moment of the run
        for n in range(saves):
            content = "trial %d save %d\n" % (trial, n)
            tmp = os.path.join(folder, name + b".tmp")
            write_file(tmp, content.encode())
            os.rename(tmp, os.path.join(folder, name))
            last = content
            time.sleep(gap)
        return last

    return work


def swapper(folder, delay, rounds):
    """Swaps a folder in for NOTE.TXT and back, rounds times or until stopped;
    hands back what went wrong."""

    def work(stopping):
        name = os.path.join(folder, NAME)
        aside = os.path.join(folder, b"aside.bin")
        time.sleep(delay)  # puts the first swap at a random moment of the run
        for n in range(rounds):
            if stopping():
                break
            try:
                os.rename(name, aside)
            except FileNotFoundError:
                return ""  # the file was renamed already: there is nothing left to swap
            try:
                os.mkdir(name)
            except FileExistsError:
                return ""  # the name was taken meanwhile; the file stays aside for the check
            try:
                os.rmdir(name)
            except FileNotFoundError:
                return "the folder NOTE.TXT was renamed away (round %d)" % n
            if os.path.lexists(name):
                return ""
            os.rename(aside, name)
        return ""

    return work


def run_check(check, folder):
    """Runs vorlix-check on folder: (exit status, or None when it hung; stdout; stderr).
    Adds the time it took to RUN_TIMES."""
    args = [check, "--fix", "--check-extension", "--fix-extension", folder]
    started = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = process.communicate(timeout=CHECK_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return None, "", ""
    RUN_TIMES.append(time.monotonic() - started)
    return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def described(files):
    return ", ".join("%s=%r" % (os.fsdecode(name), data.decode(errors="replace").strip())
                     for name, data in sorted(files.items())) or "nothing"


def doubled(files):
    seen = {}
    for name, data in files.items():
        if data:  # empty files are no one's content
            seen.setdefault(data, []).append(name)
    return [names for names in seen.values() if len(names) > 1]


def trial_save(check, folder, trial, run_time, saved_name=NAME):
    original = ("trial %d original\n" % trial).encode()
    write_file(os.path.join(folder, NAME), original)
    child = Child(saver(folder, saved_name, trial, random.randint(1, 3), random.uniform(0, 1.5 * run_time),
                        random.uniform(0, run_time / 2)))
    child.go()
    status, out, err = run_check(check, os.fsdecode(folder))
    last = child.result(CHILD_TIMEOUT)
    problems = []
    if status is None:
        problems.append("vorlix-check did not end within %.0f s" % CHECK_TIMEOUT)
    elif status not in (0, 1):
        problems.append("vorlix-check ended with status %d: %s" % (status, err.strip()))
    if last is None:
        problems.append("the saver did not end")
    elif last.startswith("error:"):
        problems.append("the saver failed: " + last)
    files, folders = contents(folder)
    saved = last is not None and not last.startswith("error:")
    lost = saved and last.encode() not in files.values()
    if lost:
        problems.append("LOST the last save %r; the folder holds %s" % (last.strip(), described(files)))
    for names in doubled(files):
        problems.append("one content under two names: %s" % ", ".join(os.fsdecode(n) for n in names))
    if folders:
        problems.append("folders appeared: %s" % folders)
    return problems, lost, out


def trial_save_new(check, folder, trial, run_time):
    return trial_save(check, folder, trial, run_time, saved_name=NEW_NAME)


def trial_swap(check, folder, trial, run_time):
    original = ("trial %d original\n" % trial).encode()
    write_file(os.path.join(folder, NAME), original)
    child = Child(swapper(folder, random.uniform(0, 1.5 * run_time), random.randint(1, 20)))
    child.go()
    status, out, err = run_check(check, os.fsdecode(folder))
    child.stop()
    failure = child.result(CHILD_TIMEOUT)
    problems = []
    if status is None:
        problems.append("vorlix-check did not end within %.0f s" % CHECK_TIMEOUT)
    elif status not in (0, 1):
        problems.append("vorlix-check ended with status %d: %s" % (status, err.strip()))
    if failure is None:
        problems.append("the swapping process did not end")
    elif failure:
        problems.append(failure)
    files, folders = contents(folder)
    if folders:
        problems.append("a folder was left under %s" % folders)
    holding = [name for name, data in files.items() if data == original]
    if len(holding) != 1:
        problems.append("the file is under %d names; the folder holds %s" % (len(holding), described(files)))
    return problems, not holding, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", required=True, help="the vorlix-check program")
    parser.add_argument("--dir", required=True, help="a folder on the medium")
    parser.add_argument("--mode", choices=("save", "save-new", "swap"), required=True)
    parser.add_argument("--trials", type=int, default=300)
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    trial_of = {"save": trial_save, "save-new": trial_save_new, "swap": trial_swap}[args.mode]
    base = os.fsencode(args.dir)
    os.makedirs(base, exist_ok=True)

    deadline = time.monotonic() + args.seconds
    trials = failed = lost = renamed = 0
    stray = set()
    while trials < args.trials and time.monotonic() < deadline:
        folder = os.path.join(base, b"t%04d" % trials)
        os.mkdir(folder)
        run_time = sorted(RUN_TIMES)[len(RUN_TIMES) // 2] if RUN_TIMES else 0.02
        problems, lost_here, out = trial_of(args.check, folder, trials, run_time)
        trials += 1
        lost += lost_here
        renamed += "is-renamed\t" in out
        expected = (NAME, NEW_NAME, NAME + b".tmp", NEW_NAME + b".tmp", b"aside.bin")
        stray.update(name for name in os.listdir(folder) if name not in expected)
        if problems:
            failed += 1
            print("%s race, trial %d (%s): %s" % (args.mode, trials, os.fsdecode(folder), "; ".join(problems)))
            if failed <= 5:
                continue  # the first failed folders stay for a look
        shutil.rmtree(folder)
    print("%s race: losses %d / %d trials, failed trials %d, repaired in %d, stray names: %s" % (
        args.mode, lost, trials, failed, renamed, ", ".join(sorted(os.fsdecode(s) for s in stray)[:5]) or "none"))
    if trials and not renamed:
        # Trials in which the repair never happened raced against nothing.
        print("%s race: NOTE.TXT was never renamed to NOTE.txt, so nothing was raced" % args.mode)
        return 1
    return 1 if failed or not trials else 0


if __name__ == "__main__":
    sys.exit(main())
