"""A protocol trace written by the host's --trace: the link check goes out and its reply comes
back whole, every frame line masks the password, and every line starts with a timestamp.

Usage: check_trace.py TRACE_FILE
"""
import re
import sys

with open(sys.argv[1], encoding="ascii") as f:
    lines = f.read().splitlines()
assert lines, "the trace is empty"
for line in lines:
    assert re.match(r"^\d+ (tx|rx|wait|scsi) ", line), line
    if " frame " in line:
        assert " pw=******** " in line, line
check = [line for line in lines if "CmdCheckComValid" in line]
assert re.search(r" tx serial \S+ frame code=0x0301 CmdCheckComValid ", check[0]), check[0]
assert re.search(r" rx serial \S+ frame code=0x0301 .* status=0x0000 ok crc=ok ", check[1]), check[1]
print(f"{len(lines)} trace lines checked")
