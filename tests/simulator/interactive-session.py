#!/usr/bin/env python3
"""ostra-sim at a terminal: its banner, mistakes that are told while the
session goes on (and leave the exit code alone), "did you mean", help's
meanings, and the prompt drawn again below the trace lines that arrive after
it. Runs ostra-sim on a pseudo-terminal.
    interactive-session.py OSTRA-SIM VERSION
"""
import os
import pty
import select
import sys
import time

PROMPT = b"ostra> "
PATIENCE = 30.0


def main():
    sim, version = sys.argv[1], sys.argv[2]
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(sim, [sim])
    seen = bytearray()

    def read_until(wanted, start=0):
        """Reads until `wanted` shows after `start`; where it ends."""
        deadline = time.time() + PATIENCE
        while seen.find(wanted, start) < 0:
            if time.time() > deadline:
                fail(f"waited for {wanted!r}")
            ready, _, _ = select.select([terminal], [], [], 0.1)
            if ready:
                try:
                    seen.extend(os.read(terminal, 65536))
                except OSError:
                    fail(f"the session ended before {wanted!r}")
        return seen.find(wanted, start) + len(wanted)

    def fail(message):
        text = seen.decode(errors="replace").replace("\x1b", "<ESC>")
        sys.exit(f"FAILED: {message}; the terminal showed:\n{text}")

    def type_line(line):
        os.write(terminal, line.encode() + b"\n")

    # One line of banner with its hint, then the prompt.
    banner_end = read_until(PROMPT)
    banner = seen[:banner_end - len(PROMPT)].decode().rstrip("\r\n")
    if banner != (f"ostra-sim {version}: a host of the library on a simulated machine, its "
                  "handle open. 'help' lists the commands, 'quit' ends."):
        fail(f"the banner is {banner!r}")

    # A misspelt command is told, without a file and line, with the command
    # it most likely meant; the session goes on.
    type_line("enabel 7 none")
    told = read_until(b"unknown command 'enabel' (did you mean 'enable'?); 'help' lists the commands")
    read_until(PROMPT, told)

    type_line("help")
    help_end = read_until(b"ends the run")
    help_text = seen[told:help_end].decode()
    if "(no meaning written)" in help_text or "  apply" not in help_text:
        fail("help lacks a command's meaning")

    # The update's notices come from the worker after the prompt is back: each
    # takes the prompt's place, and the prompt follows the last of them.
    type_line("greylist lines 192.0.2.7 typo")
    type_line("apply")
    notice = read_until(b"[notice] greylist: skipped 1 line that does not read as an address: 'typo'")
    read_until(PROMPT, notice)

    type_line("fail FwpmFilterAd0 5")
    read_until(b"(did you mean 'FwpmFilterAdd0'?)")
    type_line("quit")
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        fail(f"a session with mistakes only exited {code}")
    print("ok: banner, mistakes told, did you mean, help, prompt after late lines")


if __name__ == "__main__":
    main()
