#!/usr/bin/env python3
"""Runs one command and prints its wall time, CPU time (user + system, child processes included) and
peak resident memory (largest single process) as one JSON line."""
import json
import os
import subprocess
import sys
import time

start = time.monotonic()
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(proc.pid, 0)
wall = time.monotonic() - start
print(json.dumps({
    "status": os.waitstatus_to_exitcode(status),
    "wall": wall,
    "cpu": usage.ru_utime + usage.ru_stime,
    "rss_mb": usage.ru_maxrss / 1024.0,
}))
