"""Runs `ostra-sim compress` on a list whose text ends at a NUL early in a
file large enough to be read in parts side by side, with IPv6 lines before
the NUL and after it: the entries and the library's notices are those of the
lines of the text alone, whichever parts read the lines after it.

Usage: check_notices_after_nul.py OSTRA-SIM WORK-FOLDER
"""

import os
import subprocess
import sys

NOTICE = b"[stdout] still have to deal with ipv6 prefix...\n"


def main():
    sim, work = sys.argv[1], sys.argv[2]
    path = os.path.join(work, "notices-after-nul.txt")
    with open(path, "wb") as file:
        file.write(b"2001:db8::1\n" + b"10.0.0.0/24\n" * 250_000 + b"\0\n")
        file.write(b"2001:db8::2\n" * 700_000)  # not part of the text
    result = subprocess.run([sim, "compress", path], capture_output=True)
    os.remove(path)
    failures = []
    if result.returncode != 0:
        failures.append(f"exit code {result.returncode}, expected 0")
    if result.stdout != b"10.0.0.0/24\n2001:db8::1/128\n":
        failures.append(f"standard output {result.stdout[:200]!r}")
    # The one IPv6 line of the text is read by the compression and the filing.
    if result.stderr != NOTICE * 2:
        failures.append(f"{result.stderr.count(NOTICE)} notices on standard error, expected 2")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
