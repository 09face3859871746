#!/usr/bin/env python3
"""Soak of the project server with many hosts, for its memory over time.

  bench/server/server_soak.py [--hosts 50] [--projects 20] [--seconds 600]
                              [--build build/default] [--heaptrack-after SECONDS]

HOSTS host stand-ins (torvane-sim) activate one harbinex20 in a registry and runtime folder of
their own. Each joins PROJECTS projects of its own, each with its database, and then keeps
calling the server until the time is up: the idle state, the database and the active project
of one project after another, a project setting, an Error event for every host now and then,
and every so often it leaves a project and joins it again, or leaves the server altogether and
registers again with all its projects. Every answer is checked; the counts of calls and of
wrong answers are printed.

Every 10 s the server's resident memory is printed; at the end its growth per minute over the
second half of the run, which is about 0 when nothing accumulates. With --heaptrack-after,
heaptrack attaches to the server that many seconds in (after the plateau) and the server is
killed at the end, before the hosts leave, so the profile's "leaked" memory is what was
allocated from then on and still held at the end: `heaptrack_print -l 1 FILE` lists it.
"""
import argparse
import ctypes
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PROVIDER = "Microsoft.ACE.OLEDB.12.0"


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def open_files(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def server_pid(runtime):
    """The harbinex20 process whose QOR_RUNTIME_DIR is ours."""
    want = f"QOR_RUNTIME_DIR={runtime}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().strip() != "harbinex20":
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return 0


class Host:
    def __init__(self, program, env, index, projects, folder):
        self.index = index
        self.folder = folder
        self.projects = [f"Host {index}'s project [{k}].v2" for k in range(projects)]
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
        line = self.proc.stdout.readline()
        if not line.startswith("READY "):
            raise RuntimeError(f"host {index} did not start: {line!r}")
        self.calls = 0
        self.wrong = []

    def read_line(self):
        line = self.proc.stdout.readline()
        # Host instances the server starts share this output: their start lines are no answers.
        while line.startswith("READY "):
            line = self.proc.stdout.readline()
        return line.rstrip("\n")

    def command(self, text, expect="OK"):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self.read_line()
        self.calls += 1
        if not answer.startswith(expect) and len(self.wrong) < 20:
            self.wrong.append(f"{text} -> {answer}")
        return answer

    @staticmethod
    def quote(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

    def join(self, project, k):
        q = self.quote(project)
        mdb = os.path.join(self.folder, f"host {self.index} project {k}.mdb")
        self.command(f"call AddProject $pid {q} true false", "OK <empty>")
        self.command(f"call OpenProjectDb $pid {q} {self.quote(PROVIDER)} {self.quote(mdb)} \"\"", "OK <empty>")
        self.command(f"call GetProjectDb {q} false", "OK " + self.quote(mdb))

    def connect(self):
        self.command("connect Harbinex20.QorPmServer", "OK visible=")
        for k, p in enumerate(self.projects):
            self.join(p, k)

    def run(self, until, rng):
        i = 0
        while time.monotonic() < until:
            i += 1
            k = rng.randrange(len(self.projects))
            q = self.quote(self.projects[k])
            self.command(f"call IsProjectDbIdle $pid {q} $out $out", "OK <empty> 0 0")
            self.command(f"call SetActiveProject $pid {q}", "OK <empty>")
            self.command("call GetActiveProject $pid", "OK " + q)
            self.command(f"call SetProjectVar $pid {q} \"IEC\" {i % 2}", "OK <empty>")
            if i % 20 == 0:
                self.command(f"call RegisterError $pid 1 \"soak {self.index}/{i}\"", "OK <empty>")
            if i % 50 == 0:
                self.command(f"call AddProject $pid {q} false false", "OK <empty>")
                self.join(self.projects[k], k)
            if i % 400 == 0:
                self.command("disconnect", "OK")
                self.connect()

    def quit(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--hosts", type=int, default=50)
    parser.add_argument("--projects", type=int, default=20)
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "default"))
    parser.add_argument("--heaptrack-after", type=int, default=0, metavar="SECONDS")
    parser.add_argument("--heaptrack-file", default="")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    harbinex20 = os.path.join(build, "programs", "harbinex20", "harbinex20")
    torvane = os.path.join(build, "programs", "torvane-sim", "torvane-sim")
    for program in (harbinex20, torvane):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not built (scripts/build default harbinex20 torvane-sim)")

    # A server detached from its host comes back to this process when its parent ends.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    top = tempfile.mkdtemp(prefix="qor-soak-")
    env = dict(os.environ)
    env.update(QOR_REGISTRY_DIR=os.path.join(top, "registry"), QOR_RUNTIME_DIR=os.path.join(top, "run"),
               XDG_STATE_HOME=os.path.join(top, "state"))
    env.pop("QOR_TIME_SCALE", None)
    projects = os.path.join(top, "projects")
    os.makedirs(projects)
    subprocess.run([harbinex20, "-RegServerPerUser"], env=env, check=True, stdout=subprocess.DEVNULL)

    hosts = []
    heaptrack = None
    try:
        for i in range(args.hosts):
            hosts.append(Host(torvane, env, i, args.projects, projects))
        start = time.monotonic()
        threads = []
        errors = []

        def connect(h):
            try:
                h.connect()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(f"host {h.index}: {e}")

        for h in hosts:  # one after another: the first starts the server
            connect(h) if h is hosts[0] else threads.append(threading.Thread(target=connect, args=(h,)))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        server = server_pid(env["QOR_RUNTIME_DIR"])
        if server == 0:
            sys.exit("no server process found")
        print(f"{args.hosts} hosts x {args.projects} projects joined in {time.monotonic() - start:.1f} s; "
              f"server pid {server}, RSS {rss_kb(server)} kB", flush=True)

        until = time.monotonic() + args.seconds
        workers = [threading.Thread(target=h.run, args=(until, random.Random(h.index))) for h in hosts]
        for w in workers:
            w.start()
        samples = []
        begin = time.monotonic()
        for s in range(0, args.seconds + 1, 10):
            while time.monotonic() < begin + s:
                time.sleep(0.2)
            if args.heaptrack_after and heaptrack is None and s >= args.heaptrack_after:
                out = args.heaptrack_file or os.path.join(os.getcwd(), "server-soak.heaptrack")
                heaptrack = subprocess.Popen(["heaptrack", "-o", out, "-p", str(server)], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.STDOUT)
            kb = rss_kb(server)
            samples.append(kb)
            print(f"{s:5d} s  server RSS {kb:8d} kB  open files {open_files(server):5d}  "
                  f"calls {sum(h.calls for h in hosts)}", flush=True)
        for w in workers:
            w.join()
        half = len(samples) // 2
        minutes = (len(samples) - 1 - half) * 10 / 60.0
        if minutes > 0:
            print(f"server growth over the second half: {(samples[-1] - samples[half]) / minutes:.1f} kB/min "
                  "(goal: levels off, about 0)")
        if heaptrack is not None:
            os.kill(server, 9)  # what it holds now stays in the profile as not freed
        wrong = [w for h in hosts for w in h.wrong] + errors
        print(f"calls {sum(h.calls for h in hosts)}, wrong answers {len(wrong)}")
        for w in wrong[:20]:
            print("  " + w)
        return 1 if wrong else 0
    finally:
        for h in hosts:
            h.quit()
        if heaptrack is not None:
            try:
                heaptrack.wait(timeout=120)
            except subprocess.TimeoutExpired:
                heaptrack.kill()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
