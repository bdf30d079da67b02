#!/usr/bin/env python3
"""Writes large-greylist.txt, the list of examples/large-list.osim.

Run once; the list is committed, so that the scenario's counts stay fixed.
The same seed always gives the same list:
  - every host of the 48 networks 10.20.0.0/24 to 10.20.47.0/24, in order,
    which compress into 10.20.0.0/19 and 10.20.32.0/20;
  - the two halves of 10.30.0.0/24 as /25 prefixes, which merge into one;
  - 11,000 hosts drawn at random from 172.16.0.0/12, repeats included;
  - a few lines that are no addresses, which the library skips.
"""
import os
import random

random.seed(20240601)
lines = []
for network in range(48):
    lines += [f"10.20.{network}.{host}" for host in range(256)]
lines += ["10.30.0.0/25", "10.30.0.128/25"]
for _ in range(11000):
    value = random.getrandbits(20)
    lines.append(f"172.{16 + (value >> 16)}.{(value >> 8) & 0xFF}.{value & 0xFF}")
lines += ["not-an-address", "10.40.0", "300.1.2.3"]

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "large-greylist.txt")
with open(path, "w", encoding="ascii", newline="\n") as out:
    out.write("\n".join(lines) + "\n")
