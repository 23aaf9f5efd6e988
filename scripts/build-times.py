#!/usr/bin/env python3
"""Sums the compile and link times in a Ninja build's .ninja_log per target.

    scripts/build-times.py build/test [--top 30] [--files 20] [--cpu LOG]

Only the last run of each output counts, so run it after a clean build to see
what a fresh CI clone pays. The log's times are wall times of each step, which
grow when the machine is shared; --cpu takes the CPU times that
scripts/cpu-time.sh recorded instead (for the links too when it was also the
linker launcher).
"""
import argparse
import collections
import os
import re
import sys


def read_log(path):
    latest = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 4:
                continue
            start, end, output = int(parts[0]), int(parts[1]), parts[3]
            latest[output] = (start, end)
    return latest


TARGET = re.compile(r"(?:^|/)CMakeFiles/([^/]+)\.dir/")


def read_cpu(path, build):
    cpu = {}
    with open(path) as f:
        for line in f:
            parts = line.split(maxsplit=3)
            if len(parts) < 4:
                continue  # a failed step's exit line
            try:
                ms = int((float(parts[0]) + float(parts[1])) * 1000)
            except ValueError:
                continue
            output = parts[3].strip()
            if os.path.isabs(output):
                output = os.path.relpath(output, build)
            cpu[output] = ms
    return cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--top", type=int, default=30, help="targets to list")
    ap.add_argument("--files", type=int, default=15, help="slowest outputs to list")
    ap.add_argument("--cpu", help="CPU-time log written by scripts/cpu-time.sh")
    args = ap.parse_args()
    log = os.path.join(args.build, ".ninja_log")
    if not os.path.exists(log):
        sys.exit(f"no {log}")
    latest = read_log(log)
    if args.cpu:
        cpu = read_cpu(args.cpu, args.build)
        latest = {o: (0, cpu[o]) if o in cpu else se for o, se in latest.items()}
    per_target = collections.Counter()
    per_count = collections.Counter()
    per_area = collections.Counter()
    wall = read_log(log).values()
    span_start = min((s for s, _ in wall), default=0)
    span_end = max((e for _, e in wall), default=0)
    total = 0
    for output, (start, end) in latest.items():
        ms = end - start
        total += ms
        m = TARGET.search(output)
        target = m.group(1) if m else os.path.basename(output)
        per_target[target] += ms
        per_count[target] += 1
        if m is None:
            area = "links and other steps"
        elif target.endswith("_tests") or target == "kasmo_test_pch":
            area = "test executables"
        elif target.endswith("_replay") or target.endswith("_fuzz"):
            area = "fuzz replay"
        elif target.endswith("_bench"):
            area = "benchmarks"
        else:
            area = "libraries and programs"
        per_area[area] += ms
    print(f"outputs: {len(latest)}  summed: {total / 60000:.1f} CPU-min  "
          f"wall: {(span_end - span_start) / 60000:.1f} min")
    print("\nby area:")
    for area, ms in per_area.most_common():
        print(f"  {ms / 60000:7.1f} min  {area}")
    print(f"\nslowest {args.top} targets (compile steps, CPU-min, outputs):")
    for target, ms in per_target.most_common(args.top):
        print(f"  {ms / 60000:7.2f}  {per_count[target]:4d}  {target}")
    print(f"\nslowest {args.files} outputs (s):")
    for output, (s, e) in sorted(latest.items(), key=lambda kv: kv[1][0] - kv[1][1])[: args.files]:
        print(f"  {(e - s) / 1000:7.1f}  {output}")


if __name__ == "__main__":
    main()
