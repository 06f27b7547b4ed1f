#!/usr/bin/env python3
"""Times whole runs of a command and reads each run's peak memory.

usage: measure.py [--warmup N] [--runs N] [--remove FILE] -- command args...
Prints one line per timed run: wall seconds, CPU seconds (user + system) and
peak resident kilobytes.
The clock runs from the spawn to the wait, so the interpreter is not timed;
the peak comes from /usr/bin/time, since a child spawned from the interpreter
would inherit the interpreter's own peak.
"""
import os
import sys
import tempfile
import time


def run_once(command, remove):
    if remove and os.path.exists(remove):
        os.remove(remove)
    with tempfile.NamedTemporaryFile("r") as peak, open(os.devnull, "wb") as null:
        timed = ["/usr/bin/time", "-f", "%M", "-o", peak.name] + command
        actions = [(os.POSIX_SPAWN_DUP2, null.fileno(), 1), (os.POSIX_SPAWN_DUP2, null.fileno(), 2)]
        start = time.perf_counter_ns()
        pid = os.posix_spawn(timed[0], timed, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)  # covers the command, which time reaps
        wall = (time.perf_counter_ns() - start) / 1e9
        cpu = usage.ru_utime + usage.ru_stime
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"measure.py: {' '.join(command)} failed")
        return wall, cpu, int(peak.read().split()[-1])


def main():
    args = sys.argv[1:]
    warmup, runs, remove = 0, 1, None
    while args and args[0] != "--":
        option, value = args[0], args[1]
        if option == "--warmup":
            warmup = int(value)
        elif option == "--runs":
            runs = int(value)
        elif option == "--remove":
            remove = value
        else:
            sys.exit(__doc__)
        args = args[2:]
    command = args[1:]
    if not command:
        sys.exit(__doc__)
    for _ in range(warmup):
        run_once(command, remove)
    for _ in range(runs):
        wall, cpu, rss = run_once(command, remove)
        print(f"{wall:.6f} {cpu:.6f} {rss}")


if __name__ == "__main__":
    main()
