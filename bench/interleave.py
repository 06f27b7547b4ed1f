#!/usr/bin/env python3
"""Times short commands in turn, one run of each per round, so that a load
that comes and goes on a shared machine falls on all of them alike.

usage: interleave.py [--rounds N] [--remove FILE] -- NAME=COMMAND ...
Each COMMAND is split on spaces. Prints one line per command: name, median,
tenth percentile (milliseconds), and the median's ratio to the first command.
"""
import os
import statistics
import sys
import time


def run(argv, null):
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    os.waitpid(pid, 0)
    return (time.perf_counter_ns() - start) / 1e6


def main():
    args = sys.argv[1:]
    rounds, remove = 300, None
    while args and args[0] != "--":
        if args[0] == "--rounds":
            rounds = int(args[1])
        elif args[0] == "--remove":
            remove = args[1]
        else:
            sys.exit(__doc__)
        args = args[2:]
    commands = [(a.split("=", 1)[0], a.split("=", 1)[1].split()) for a in args[1:]]
    if not commands:
        sys.exit(__doc__)
    times = {name: [] for name, _ in commands}
    null = os.open(os.devnull, os.O_RDWR)
    for i in range(rounds + 10):  # the first ten warm the caches
        for name, argv in commands:
            if remove and os.path.exists(remove):
                os.remove(remove)
            took = run(argv, null)
            if i >= 10:
                times[name].append(took)
    first = statistics.median(times[commands[0][0]])
    for name, _ in commands:
        t = sorted(times[name])
        median = statistics.median(t)
        print(f"{name} {median:.3f} {t[len(t) // 10]:.3f} {median / first:.2f}")


if __name__ == "__main__":
    main()
