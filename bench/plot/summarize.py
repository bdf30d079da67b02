#!/usr/bin/env python3
"""Prints bench/run's table from the results in one folder, and writes the
data of the list-update plot (list-update-scaling.dat) beside them.

Usage: summarize.py RESULTS-FOLDER

Reads the Google Benchmark JSON of TaskThreadBench, TraceBench,
ListUpdateBench, ApplyRulesBench, CompressBench, MemoryBench and SweepBench, and the
tables that bench/compare-compress, bench/entry-layout and
bench/machine-scaling printed (compare-compress.txt, entry-layout.txt,
machine-scaling.txt). Figures are the best
of a benchmark's repetitions (least time, most tasks per second): other work
on the machine only ever adds time. The spread is the repetitions' coefficient
of variation.
"""

import json
import math
import os
import re
import statistics
import sys

SIZES = (10000, 100000, 1000000)
# Noise allowed on top of n log n growth.
NOISE_MARGIN = 0.15
# How much longer the sweep of many ended sublayers may take than that of one
# with as many rules.
SWEEP_LIMIT = 3.0

TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


class Program:
    """The iteration runs of one benchmark program, by run name."""

    def __init__(self, results, name):
        path = os.path.join(results, name + ".json")
        with open(path) as file:
            data = json.load(file)
        self.context = data["context"]
        self.runs = {}
        for run in data["benchmarks"]:
            if run.get("run_type", "iteration") == "iteration":
                self.runs.setdefault(run["run_name"], []).append(run)

    def find(self, pattern):
        """The runs of the one run name that matches the pattern from its start."""
        names = [name for name in self.runs if re.match(pattern, name)]
        if len(names) != 1:
            raise KeyError(f"{pattern}: {len(names)} matching runs")
        return self.runs[names[0]]

    def seconds(self, pattern):
        """Real time per iteration in seconds, one value per repetition."""
        return [run["real_time"] * TO_SECONDS[run["time_unit"]] for run in self.find(pattern)]

    def rate(self, pattern):
        return [run["items_per_second"] for run in self.find(pattern)]


class Figure:
    """The best of some repetitions, with their spread."""

    def __init__(self, values, best=min):
        self.value = best(values)
        self.spread = statistics.stdev(values) / statistics.mean(values) if len(values) > 1 else 0.0

    def scaled(self, factor):
        scaled = Figure([self.value * factor])
        scaled.spread = self.spread
        return scaled


def throughput(values):
    return Figure(values, best=max)


def duration(seconds):
    """Three significant digits in the largest unit that keeps the number at 1 or more."""
    for unit, factor in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= factor or unit == "ns":
            value = seconds / factor
            return f"{value:.0f} {unit}" if value >= 100 else f"{value:#.3g} {unit}"


def rate(per_second):
    return f"{per_second / 1e6:.2f} M/s"


def spread(figure):
    return f"±{figure.spread * 100:.0f}%" if figure.spread else ""


class Table:
    def __init__(self):
        self.goals = []

    @staticmethod
    def section(title):
        print()
        print(title)
        print("-" * len(title))

    @staticmethod
    def row(cells, widths):
        print("  ".join(str(cell).ljust(width) for cell, width in zip(cells, widths)).rstrip())

    def goal(self, name, met, verdict):
        self.goals.append((name, met, verdict))
        return verdict


def task_thread(table, results):
    program = Program(results, "TaskThreadBench")
    table.section("Task thread (Google Benchmark, same program for all three)")
    widths = (30, 17, 17, 17, 13, 16, 40)
    table.row(("", "TaskThread", "minimal queue", "asio", "TT / asio", "TT / minimal", "goal"),
              widths)
    for producers in (1, 8):
        suffix = rf"/real_time/threads:{producers}$"
        own = throughput(program.rate("BM_TaskThreadAsync" + suffix))
        minimal = throughput(program.rate("BM_MinimalQueueAsync" + suffix))
        asio = throughput(program.rate("BM_AsioAsync" + suffix))
        ratio = own.value / asio.value
        met = ratio >= 1.0
        verdict = "met" if met else f"SHORT by {(1 - ratio) * 100:.0f}%"
        plural = "s" if producers > 1 else ""
        table.row((f"async schedule, {producers} producer{plural}",
                   f"{rate(own.value)} {spread(own)}", f"{rate(minimal.value)} {spread(minimal)}",
                   f"{rate(asio.value)} {spread(asio)}", f"{ratio:.2f}x",
                   f"{own.value / minimal.value:.2f}x",
                   ">= asio: " + table.goal(f"async schedule, {producers} producer{plural}: "
                                            "TaskThread >= asio", met, verdict)), widths)
    own = Figure(program.seconds(r"BM_TaskThreadSync/real_time$"))
    minimal = Figure(program.seconds(r"BM_MinimalQueueSync/real_time$"))
    asio = Figure(program.seconds(r"BM_AsioSync/real_time$"))
    ratio = own.value / minimal.value
    met = ratio <= 1.2
    verdict = "met" if met else f"OVER by {(ratio / 1.2 - 1) * 100:.0f}%"
    table.row(("sync round trip, time per call", f"{duration(own.value)} {spread(own)}",
               f"{duration(minimal.value)} {spread(minimal)}",
               f"{duration(asio.value)} {spread(asio)}", f"{own.value / asio.value:.2f}x",
               f"{ratio:.2f}x",
               "<= 1.2x minimal: " + table.goal("sync round trip <= 1.2x the minimal queue",
                                                 met, verdict)), widths)
    print("  throughput: tasks per second, queued in batches of 1000 and waited for; "
          "TT = TaskThread")


def tracing(table, results):
    program = Program(results, "TraceBench")
    table.section("Tracing")
    widths = (40, 14)
    for label, name in (("silent level (one null test)", "BM_TraceSilentLevel$"),
                        ("one formatted line into a callback", "BM_TraceFormattedLine$")):
        figure = Figure(program.seconds(name))
        table.row((label, f"{duration(figure.value)} {spread(figure)}"), widths)


def growth_rows(table, title, unit, per_line, widths):
    """Per-line figures at SIZES, their growth per decade and the n log n check."""
    print(title)
    table.row((f"  time per {unit}",) + tuple(f"{duration(f.value)} {spread(f)}"
                                             for f in per_line), widths)
    growth = ["  growth per decade", ""]
    limits = ["  n log n limit", ""]
    checks = ["  check", ""]
    for (n, low), (high_n, high) in zip(zip(SIZES, per_line), zip(SIZES[1:], per_line[1:])):
        ratio = high.value / low.value
        limit = math.log(high_n) / math.log(n) * (1 + NOISE_MARGIN)
        growth.append(f"{ratio:.2f}x")
        limits.append(f"{limit:.2f}x")
        met = ratio <= limit
        verdict = "within" if met else f"EXCEEDS by {(ratio / limit - 1) * 100:.0f}%"
        checks.append(table.goal(f"{title}: {n:,} -> {high_n:,} lines within n log n", met,
                                 verdict))
    for cells in (growth, limits, checks):
        table.row(cells, widths)


def lists(table, results):
    update = Program(results, "ListUpdateBench")
    rules = Program(results, "ApplyRulesBench")
    compress = Program(results, "CompressBench")
    widths = (34, 16, 16, 16)
    table.section("List update, rule application and compression: scaling")
    table.row(("lines (or entries)",) + tuple(f"{n:,}" for n in SIZES), widths)

    update_lines = [Figure(update.seconds(rf"BM_SetAddressLists/{n}/")).scaled(1 / n)
                    for n in SIZES]
    growth_rows(table, "SetAddressLists (greylist, enabled handle)", "line", update_lines, widths)
    stages = {n: update.find(rf"BM_SetAddressListsStages/{n}/") for n in SIZES}
    print("SetAddressLists by stage, on the worker (mean over the iterations, per line)")
    for label, counter in (("plan: split, compress, read", "plan_ns_per_line"),
                           ("file: table and stale marks", "file_ns_per_line"),
                           ("apply: applyRules", "apply_ns_per_line")):
        table.row((f"  {label}",) + tuple(
            duration(statistics.mean(run[counter] for run in stages[n]) * 1e-9) for n in SIZES),
            widths)
    first = [Figure(rules.seconds(rf"BM_ApplyRulesFirstPass/{n}/")).scaled(1 / n) for n in SIZES]
    growth_rows(table, "applyRules, first pass (block rule and subscription each)", "entry",
                first, widths)
    steady = [Figure(rules.seconds(rf"BM_ApplyRulesSteadyPass/{n}/")).scaled(1 / n) for n in SIZES]
    growth_rows(table, "applyRules, steady pass (every entry in place)", "entry", steady, widths)
    compressed = [Figure(compress.seconds(rf"BM_CompressCidrList/{n}$")).scaled(1 / n)
                  for n in SIZES]
    growth_rows(table, "compressCidrList (clustered lines)", "line", compressed, widths)
    print(f"  n log n limit: the time per line may grow by log(10n)/log(n) per decade, plus "
          f"{NOISE_MARGIN * 100:.0f}% for noise.")
    print("  applyRules runs against a routing table of 100,000 rows of other software, "
          "read once per pass.")

    # The plot's data. Block 0: the list update's time per line and the n log n
    # growth from the first size. Block 1: per decade, a segment from one
    # measured point to the limit that the check allows at the next size.
    plot_data = os.path.join(results, "list-update-scaling.dat")
    with open(plot_data, "w") as file:
        file.write("# lines  ns-per-line  n-log-n-from-the-first-size\n")
        base = update_lines[0].value * 1e9
        for n, line in zip(SIZES, update_lines):
            file.write(f"{n} {line.value * 1e9:.2f} {base * math.log(n) / math.log(SIZES[0]):.2f}\n")
        file.write("\n\n# lines  ns-per-line: the check's limit for each decade\n")
        for (n, low), high_n in zip(zip(SIZES, update_lines), SIZES[1:]):
            limit = low.value * 1e9 * math.log(high_n) / math.log(n) * (1 + NOISE_MARGIN)
            file.write(f"{n} {low.value * 1e9:.2f}\n{high_n} {limit:.2f}\n\n")


def kib(value):
    return f"{value / 1024:.1f} MiB"


def side_by_side(table, results):
    table.section("Compression side by side: bench/compare-compress (medians; tools take turns)")
    with open(os.path.join(results, "compare-compress.txt")) as file:
        text = file.read()
    rows = []
    for line in text.splitlines():
        match = re.match(r"^(\w+)\s+(\d+)\s+(.*?)\s+([\d.]+)\s+([\d.]+)\s+(\d+)\s+[\d.]+x\s+[\d.]+x"
                         r"\s+(\d+)\s*$", line)
        if match:
            rows.append({"shape": match[1], "lines": int(match[2]), "tool": match[3],
                         "seconds": float(match[4]) / 1e3, "cpu": float(match[5]) / 1e3,
                         "peak": int(match[6]), "printed": int(match[7])})
    if not any(r["tool"] == "ostra-sim compress" for r in rows):
        raise ValueError("compare-compress printed no ostra-sim row")
    widths = (24, 30, 10, 10, 16, 11, 16, 9)
    table.row(("list", "tool", "median", "cpu", "time / ostra-sim", "peak RSS",
               "RSS / ostra-sim", "printed"), widths)
    groups = {}
    for r in rows:
        groups.setdefault((r["shape"], r["lines"]), {})[r["tool"]] = r
    for (shape, lines), tools in sorted(groups.items()):
        ostra = tools["ostra-sim compress"]
        for name, r in tools.items():
            table.row((f"{shape} {lines:,}", name, duration(r["seconds"]), duration(r["cpu"]),
                       f"{r['seconds'] / ostra['seconds']:.2f}x", kib(r["peak"]),
                       f"{r['peak'] / ostra['peak']:.2f}x", r["printed"]), widths)
    print("  peak RSS: maximum resident set size as /usr/bin/time reports it, for every tool "
          "alike; cpu: user and system time;")
    print("  1 thread: pinned to one CPU with taskset; floor: bench/floor/ParseFloor, the same "
          "reading and parsing of every line, nothing else.")

    table.section("Compression against its floor (reading and parsing every line)")
    widths = (24, 12, 12, 14, 14, 16, 16)
    table.row(("list", "floor", "floor, 1T", "compress", "compress, 1T", "compress / floor",
               "1T / floor 1T"), widths)
    for (shape, lines), tools in sorted(groups.items()):
        ostra, single = tools["ostra-sim compress"], tools["ostra-sim compress, 1 thread"]
        floor, floor_single = tools["floor"], tools["floor, 1 thread"]
        ratio = single["seconds"] / floor_single["seconds"]
        met = ratio <= 3.0
        table.goal(f"one thread within 3x the floor ({shape} {lines:,})", met,
                   f"{'met' if met else 'OVER'} ({ratio:.2f}x)")
        table.row((f"{shape} {lines:,}", duration(floor["seconds"]),
                   duration(floor_single["seconds"]), duration(ostra["seconds"]),
                   duration(single["seconds"]), f"{ostra['seconds'] / floor['seconds']:.2f}x",
                   f"{ratio:.2f}x"), widths)
    print("  1T: one thread, pinned to one CPU; the floor with all threads reads the same "
          "parts side by side.")

    # (list, needed wall speed-up, needed CPU speed-up, memory limit); the
    # first two are the earlier goals, kept.
    goals = [(("clusters", 1_000_000), 5.0, None, 2.0), (("countries", 500_000), 2.0, None, 2.0),
             (("allocations", 560_000), 3.0, 2.0, 1.5), (("clusters", 1_000_000), 8.0, None, 1.5),
             (("scattered", 1_000_000), 8.0, None, 1.5)]
    for key, wall, cpu, memory_limit in goals:
        tools = groups.get(key)
        if not tools or "iprange" not in tools:
            continue
        shape, lines = key
        ostra, iprange = tools["ostra-sim compress"], tools["iprange"]
        speedup = iprange["seconds"] / ostra["seconds"]
        met = speedup >= wall
        table.goal(f"ostra-sim compress >= {wall:g}x faster than iprange ({shape} {lines:,})",
                   met, f"{'met' if met else 'SHORT'} ({speedup:.2f}x faster)")
        if cpu is not None:
            saving = iprange["cpu"] / ostra["cpu"]
            met = saving >= cpu
            table.goal(f"ostra-sim compress >= {cpu:g}x less CPU time than iprange ({shape} "
                       f"{lines:,})", met, f"{'met' if met else 'SHORT'} ({saving:.2f}x)")
        ratio = ostra["peak"] / iprange["peak"]
        met = ratio <= memory_limit
        table.goal(f"ostra-sim compress peak RSS <= {memory_limit:g}x iprange's ({shape} "
                   f"{lines:,})", met, f"{'met' if met else 'OVER'} ({ratio:.2f}x)")
    for key in (("clusters", 1_000_000), ("scattered", 1_000_000)):
        tools = groups.get(key)
        if not tools:
            continue
        speedup = tools["iprange"]["seconds"] / tools["ostra-sim compress, 1 thread"]["seconds"]
        met = speedup >= 4.0
        table.goal(f"ostra-sim compress, 1 thread, >= 4x faster than iprange ({key[0]} "
                   f"{key[1]:,})", met, f"{'met' if met else 'SHORT'} ({speedup:.2f}x faster)")


def memory(table, results):
    program = Program(results, "MemoryBench")
    table.section("Memory of the address lists (MemoryBench: an allocation hook counts what the "
                  "heap holds)")
    widths = (68, 14, 16)

    def counter(pattern, name):
        return program.find(pattern)[0][name]

    per_entry = counter(r"BM_ClusteredLines", "bytes_per_entry")
    entries = counter(r"BM_ClusteredLines", "entries")
    met = per_entry <= 160
    table.row((f"bytes per managed entry after 1,000,000 lines ({entries:,.0f} entries)",
               f"{per_entry:.1f} B", "<= 160 B: " + table.goal(
                   "bytes per managed entry <= 160 (64-bit)", met,
                   f"{'met' if met else 'OVER'} ({per_entry:.1f} B)")), widths)
    for label, pattern, goal in (("peak per line, 1,000,000 clustered lines", "BM_ClusteredLines",
                                  None),
                                 ("peak per line, 1,000,000 empty lines", "BM_EmptyLines", 48),
                                 ("peak per line, 1,000,000 unreadable lines",
                                  "BM_UnreadableLines", 48)):
        peak = counter(pattern, "peak_bytes_per_line")
        verdict = ""
        if goal is not None:
            met = peak <= goal
            verdict = f"<= {goal} B: " + table.goal(f"{label} <= {goal} B", met,
                                                     f"{'met' if met else 'OVER'} ({peak:.1f} B)")
        table.row((label, f"{peak:.1f} B", verdict), widths)
    with open(os.path.join(results, "entry-layout.txt")) as file:
        for line in file:
            words = line.split()
            if len(words) == 8 and words[0] == "layout":
                target = words[1].replace("_", " ")
                table.row((f"layout {target}: node {words[2]} B, entry block {words[3]} B "
                           f"(ManagedAddress {words[4]}, key {words[5]})",
                           f"{words[7]} B/entry", "with the heap's share"), widths)
    print("  the update runs on a handle that is not enabled, so the simulated machine holds no "
          "filters or routes for it;")
    print("  a block counts its usable size and its size word; the layouts are compiled, not run "
          "(bench/entry-layout).")


def machine(table, results):
    table.section("Simulated machine through ostra-sim: bench/machine-scaling")
    cases = {}
    with open(os.path.join(results, "machine-scaling.txt")) as file:
        for line in file:
            words = line.split()
            if len(words) == 4 and words[1].isdigit():
                cases.setdefault(words[0], []).append((int(words[1]), float(words[2])))
    titles = {
        "forwarding": ("forwarding list of n /32 routes, enable to settled", "route"),
        "connects": ("n connects against a 1,000,000-line greylist, each settled", "connect"),
    }
    widths = (60, 10, 10, 22, 8, 10)
    table.row(("case", "n", "time", "per item", "growth", "limit"), widths)
    for name, (title, unit) in titles.items():
        points = sorted(cases.get(name, []))
        if len(points) != 2:
            raise ValueError(f"machine-scaling printed no two sizes for {name}")
        (low_n, low), (high_n, high) = points
        ratio = (high / high_n) / (low / low_n)
        limit = math.log(high_n) / math.log(low_n) * (1 + NOISE_MARGIN)
        met = ratio <= limit
        verdict = "within" if met else f"EXCEEDS by {(ratio / limit - 1) * 100:.0f}%"
        table.goal(f"{title}: {low_n:,} -> {high_n:,} within n log n", met, verdict)
        table.row((title, f"{low_n:,}", duration(low), duration(low / low_n) + f" per {unit}"),
                  widths)
        table.row(("", f"{high_n:,}", duration(high), duration(high / high_n) + f" per {unit}",
                   f"{ratio:.2f}x", f"{limit:.2f}x  {verdict}"), widths)
    print("  growth: time per item from the smaller n to the larger; limit: n log n "
          f"plus {NOISE_MARGIN * 100:.0f}% for noise. Best of 3 runs each.")


def sweep(table, results):
    program = Program(results, "SweepBench")
    table.section("Initialize over 100,000 rules that ended processes left (SweepBench)")
    widths = (34, 12, 16, 10)
    table.row(("ended sublayers x rules", "time", "per rule", "to 1 x"), widths)
    alone = None
    times = {}
    for sublayers in (1, 1000, 10000):
        seconds = Figure(program.seconds(rf"BM_InitializeSweepingLeftovers/{sublayers}/")).value
        times[sublayers] = seconds
        alone = alone or seconds
        table.row((f"{sublayers:,} x {100000 // sublayers:,}", duration(seconds),
                   duration(seconds / 100000), f"{seconds / alone:.2f}x"), widths)
    ratio = times[1000] / times[1]
    met = ratio <= SWEEP_LIMIT
    verdict = f"{ratio:.2f}x" + ("" if met else f", EXCEEDS {SWEEP_LIMIT:.0f}x")
    table.goal(f"1,000 ended sublayers x 100 rules within {SWEEP_LIMIT:.0f}x of 1 x 100,000", met,
               verdict)
    print("  the sweep reads the filters in one enumeration per layer; mean of 3 Initializes, "
          "each on a fresh machine")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    results = sys.argv[1]
    table = Table()
    context = Program(results, "TaskThreadBench").context
    print(f"Veltrix Ostra benchmarks, {context['date']}, {context['num_cpus']} CPUs, load average "
          f"{' '.join(f'{x:.1f}' for x in context.get('load_avg', []))} at the start")
    print("Best of the repetitions; ±: their spread (coefficient of variation)")
    task_thread(table, results)
    tracing(table, results)
    lists(table, results)
    side_by_side(table, results)
    memory(table, results)
    machine(table, results)
    sweep(table, results)

    table.section("Goals")
    for name, met, verdict in table.goals:
        print(f"{'met' if met else 'NOT':4} {name}: {verdict}")
    print(f"{sum(met for _, met, _ in table.goals)} of {len(table.goals)} met")


if __name__ == "__main__":
    main()
