#!/usr/bin/env python3
"""Shows Kasmo Edit on a simulated unit: a test tool, not part of the program.

    scripts/try-runner.py [wired|wireless] [--build build/test] [--keep-home]

Builds the test runner KasmoEditRunner if needed (the sanitized Debug build
./test.sh makes), starts it on $DISPLAY in a home folder of its own, plugs
one simulated Kasmo through its control socket and waits until the editor
librarian has read the unit's library. Then it passes each line typed on
standard input to the control socket (commands in docs/runner.md) and prints
the answer; end of input leaves the program running until its window is
closed. Other clients may use the socket too (its path is printed).
Ctrl+C ends the runner by its process id.
"""
import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        # A fresh clone: the same configuration as ./test.sh.
        subprocess.run([os.path.join(ROOT, "scripts/install-deps.sh")], check=True)
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Debug", "-DKASMO_SANITIZE=ON"], check=True)
    jobs = os.environ.get("KASMO_JOBS", str(min(4, os.cpu_count() or 1)))
    subprocess.run(["cmake", "--build", build_dir, "--target", "KasmoEditRunner", "-j", jobs], check=True)
    runner = os.path.join(build_dir, "app/runner/KasmoEditRunner")
    if not os.access(runner, os.X_OK):
        sys.exit(f"try-runner: {runner} was not built (is KASMO_TESTS off in {build_dir}?)")
    return runner


class Control:
    """One line out, one line back, over the runner's Unix socket. The runner
    serves one connection at a time, so each command has its own and other
    clients (a test, a second shell) can talk to it meanwhile."""

    def __init__(self, path, runner):
        self.path = path
        while True:
            if runner.poll() is not None:
                sys.exit(f"try-runner: the runner ended with status {runner.returncode}")
            try:
                self.ask("ping")
                return
            except OSError:
                time.sleep(0.2)

    def ask(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.path)
            s.sendall((line + "\n").encode())
            answer = s.makefile("r").readline()
        if not answer:
            raise ConnectionError("the runner closed its control socket")
        return answer.strip()


def librarian_read(answer):
    parts = answer.split()
    return len(parts) == 3 and parts[0] == "ok" and int(parts[1]) > 0 and int(parts[2]) > 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", nargs="?", default="wired", choices=["wired", "wireless"])
    parser.add_argument("--build", default=os.environ.get("KASMO_TEST_BUILD", os.path.join(ROOT, "build/test")))
    parser.add_argument("--keep-home", action="store_true", help="keep the runner's home folder (preferences, backups)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("try-runner: no DISPLAY; start an X server (e.g. Xvfb :5 & DISPLAY=:5) first")

    runner_path = build(os.path.abspath(args.build))
    home = tempfile.mkdtemp(prefix="kasmo-try-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
               XDG_RUNTIME_DIR=home + "/run")
    for sub in ("data", "config", "run"):
        os.makedirs(os.path.join(home, sub), mode=0o700)
    # The sanitizers as ./test.sh sets them.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
    env.setdefault("LSAN_OPTIONS", f"suppressions={ROOT}/lsan.supp:print_suppressions=0")
    socket_path = os.path.join(home, "control")

    runner = subprocess.Popen([runner_path, "--control", socket_path], env=env)
    print(f"try-runner: KasmoEditRunner started, pid {runner.pid}, control socket {socket_path}", flush=True)
    try:
        control = Control(socket_path, runner)
        print(f"> plug {args.kind}\n{control.ask('plug ' + args.kind)}", flush=True)
        while not librarian_read(control.ask("requests 0")):
            if runner.poll() is not None:
                break
            time.sleep(0.5)
        else:
            playing = control.ask("preset 0").removeprefix("ok ")
            print(f"try-runner: the librarian has read unit 0, which plays {playing}", flush=True)
        if sys.stdin.isatty():
            print("Type runner commands (e.g. 'knob 0 0 0 0.5', 'plug wireless', 'quit'); Ctrl+D stops typing.")
        # Commands until end of input or until the program ends (its window
        # closed, Ctrl+Q, quit).
        while runner.poll() is None:
            if not select.select([sys.stdin], [], [], 0.5)[0]:
                continue
            line = sys.stdin.readline()
            if not line:
                break
            if line.strip():
                print(control.ask(line.strip()), flush=True)
        runner.wait()
    except (KeyboardInterrupt, OSError):
        pass
    finally:
        if runner.poll() is None:
            os.kill(runner.pid, signal.SIGTERM)
            runner.wait()
        if not args.keep_home:
            shutil.rmtree(home, ignore_errors=True)
    return runner.returncode if runner.returncode and runner.returncode > 0 else 0


if __name__ == "__main__":
    sys.exit(main())
