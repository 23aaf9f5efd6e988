#!/usr/bin/env python3
"""What the program costs while idle, without a unit and with a connected unit that sends nothing: a measurement, not a test.

    scripts/idle-cost.py [--build build/release] [--seconds 30] [--cpu N]

Starts the test runner KasmoEditRunner of the given build (a Release build:
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release, target
KasmoEditRunner) on an Xvfb of its own, in a home folder of its own. Once the
program is idle it counts for --seconds the process's CPU time
(/proc/<pid>/stat) and its threads' voluntary context switches
(/proc/<pid>/task/*/status): each ends a sleep, so they are its wake-ups
(involuntary ones, a busy machine preempting a running thread, are shown
beside them but wake nothing); then it plugs one wired
simulated unit through the control socket, waits until the editor librarian
has read it and the program is idle, and counts again. Prints the figures,
the busiest threads and the goals (no unit: under 2 wake-ups/s; a unit: under
10 wake-ups/s and under 0.2 % of a core), and exits 1 when one is missed.
The runner's simulated unit is no part of the shipped program: its thread
(named "SimUnit clock") is shown on a line of its own and left out of the
program's wake-ups and CPU time (the process's less that thread's, both
from /proc). Everything it starts it ends by process id.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL_CPU_PERCENT = 0.2
GOAL_WAKEUPS = 10.0
GOAL_WAKEUPS_NO_UNIT = 2.0


def ask(path, line):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall((line + "\n").encode())
        answer = s.makefile("r").readline()
    if not answer:
        raise ConnectionError("the runner closed its control socket")
    return answer.strip()


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


SIMULATED_UNIT_THREADS = ("SimUnit clock",)


def threads(pid):
    """Per thread: {tid: (name, voluntary context switches, involuntary ones, CPU ticks)}."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out[tid] = (status["Name"].strip(), int(status["voluntary_ctxt_switches"]),
                    int(status["nonvoluntary_ctxt_switches"]), int(fields[11]) + int(fields[12]))
    return out


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait()
        sys.exit("idle-cost: Xvfb did not start")
    return xvfb, ":" + number


def measure(pid, seconds, title, goal_cpu, goal_wakeups):
    """Counts CPU time and wake-ups for seconds; prints them beside the goals; True when met."""
    hz = os.sysconf("SC_CLK_TCK")
    cpu0, sw0, t0 = cpu_ticks(pid), threads(pid), time.monotonic()
    time.sleep(seconds)
    cpu1, sw1, t1 = cpu_ticks(pid), threads(pid), time.monotonic()
    span = t1 - t0
    cpu = 100.0 * (cpu1 - cpu0) / hz / span
    per_thread = []
    for tid, (name, count, preempted, ticks) in sw1.items():
        _, count0, preempted0, ticks0 = sw0.get(tid, (name, 0, 0, 0))
        per_thread.append(((count - count0) / span, name, tid, 100.0 * (ticks - ticks0) / hz / span,
                           (preempted - preempted0) / span))
    per_thread.sort(reverse=True)
    unit = [t for t in per_thread if t[1] in SIMULATED_UNIT_THREADS]
    program = [t for t in per_thread if t[1] not in SIMULATED_UNIT_THREADS]
    wakeups = sum(t[0] for t in program)
    cpu = max(0.0, cpu - sum(t[3] for t in unit))
    preemptions = sum(t[4] for t in program)
    cpu_met = goal_cpu is None or cpu < goal_cpu
    wakeups_met = wakeups < goal_wakeups
    cpu_goal = f"(goal under {goal_cpu} %)" if goal_cpu is not None else ""
    print(f"\n{title}, {span:.1f} s:")
    print(f"  CPU       {cpu:6.2f} % of a core   {cpu_goal}{'' if cpu_met else '  MISSED'}")
    print(f"  wake-ups  {wakeups:6.1f} /s          (goal under {goal_wakeups:g} /s){'' if wakeups_met else '  MISSED'}")
    print(f"  preempted {preemptions:6.1f} /s          (involuntary switches: the machine's load, not wake-ups)")
    print("  busiest threads: wake-ups /s, preempted /s, % CPU")
    for rate, name, tid, share, preempted in program[:8]:
        if rate > 0 or preempted > 0:
            print(f"    {rate:8.1f} {preempted:6.1f} {share:6.2f} %  {name} ({tid})")
    for rate, name, tid, share, preempted in unit:
        print(f"  the simulated unit (runner only, not counted): {rate:.1f} wake-ups/s, {share:.2f} %  {name} ({tid})")
    return cpu_met and wakeups_met


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds to wait after the program is idle")
    parser.add_argument("--cpu", help="pin the runner to these CPUs (taskset list)")
    args = parser.parse_args()
    runner_path = os.path.join(os.path.abspath(args.build), "app/runner/KasmoEditRunner")
    if not os.access(runner_path, os.X_OK):
        sys.exit(f"idle-cost: no {runner_path}; build the KasmoEditRunner target there first")

    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="kasmo-idle-")
    runner = None
    try:
        for sub in ("data", "config", "run"):
            os.makedirs(os.path.join(home, sub), mode=0o700)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
                   XDG_RUNTIME_DIR=home + "/run", DISPLAY=display)
        control = os.path.join(home, "control")
        command = [runner_path, "--control", control]
        if args.cpu:
            command = ["taskset", "-c", args.cpu] + command
        runner = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            if runner.poll() is not None:
                sys.exit(f"idle-cost: the runner ended with status {runner.returncode}")
            try:
                ask(control, "ping")
                break
            except OSError:
                if time.monotonic() > deadline:
                    sys.exit("idle-cost: no control socket")
                time.sleep(0.2)
        print(f"idle-cost: {ask(control, 'idle')} (idle, no unit)", flush=True)
        time.sleep(args.settle)
        met = measure(runner.pid, args.seconds, "idle without a unit", None, GOAL_WAKEUPS_NO_UNIT)

        print(f"idle-cost: {ask(control, 'plug wired')} (plug wired)", flush=True)
        deadline = time.monotonic() + 60
        while True:
            parts = ask(control, "requests 0").split()
            if len(parts) == 3 and parts[0] == "ok" and int(parts[1]) > 0 and int(parts[2]) > 0:
                break
            if time.monotonic() > deadline + 120:
                sys.exit("idle-cost: the librarian never read the unit")
            time.sleep(0.5)
        print(f"idle-cost: {ask(control, 'idle')} (idle)", flush=True)
        time.sleep(args.settle)
        met = measure(runner.pid, args.seconds, "idle with a connected unit", GOAL_CPU_PERCENT, GOAL_WAKEUPS) and met
        print("goals met" if met else "goal MISSED")
        return 0 if met else 1
    finally:
        if runner is not None and runner.poll() is None:
            os.kill(runner.pid, signal.SIGTERM)
            try:
                runner.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(runner.pid, signal.SIGKILL)
                runner.wait()
        os.kill(xvfb.pid, signal.SIGTERM)
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
