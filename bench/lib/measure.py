#!/usr/bin/env python3
"""Runs one command and prints, as one JSON line on stdout, its exit status, the CLOCK_MONOTONIC
nanoseconds just before it started and just after it ended, its CPU seconds (user + system, its
child processes included) and its peak resident memory in KiB (the largest single process).

    measure.py [--stdin FILE] [--stdout FILE] -- COMMAND...

The command's standard output goes to FILE (default: nowhere); the end of its standard error is in
the JSON line ("stderr"), so a process it leaves behind (xclip serving the clipboard) holds no pipe.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

args = sys.argv[1:]
stdin_path = stdout_path = None
while args and args[0] != "--":
    if args[0] == "--stdin":
        stdin_path = args[1]
    elif args[0] == "--stdout":
        stdout_path = args[1]
    else:
        sys.exit(f"measure.py: unknown option {args[0]}")
    args = args[2:]
command = args[1:]
if not command:
    sys.exit("usage: measure.py [--stdin FILE] [--stdout FILE] -- COMMAND...")

stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
errors = tempfile.TemporaryFile()
start = time.monotonic_ns()
proc = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=errors)
_, status, usage = os.wait4(proc.pid, 0)
end = time.monotonic_ns()
errors.seek(0)
print(json.dumps({
    "status": os.waitstatus_to_exitcode(status),
    "startNs": start,
    "endNs": end,
    "cpuSeconds": usage.ru_utime + usage.ru_stime,
    "rssKiB": usage.ru_maxrss,
    "stderr": errors.read()[-2000:].decode("utf-8", "replace"),
}))
