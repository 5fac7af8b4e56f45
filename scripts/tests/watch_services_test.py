#!/usr/bin/env python3
"""run.sh's watching part, run without a terminal against stand-ins for perisvc and lullpatch.

Each case starts the watcher in its own session, ends the stand-ins or the watcher in one way and
checks that the watcher ends in time, reports each service's end exactly once and leaves neither
stand-in running (one that outlives SIGKILL is named instead), and that it signals nothing but its
own stand-ins.
"""
import ctypes
import os
import platform
import resource
import select
import signal
import struct
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WATCH = os.environ.get("WATCH_SCRIPT", os.path.join(HERE, "..", "watch_services.sh"))
RUN = os.path.join(HERE, "..", "run.sh")
# run.sh from here on starts the services and watches them (what comes before builds the tree).
RUN_SERVICES_START = "# A Ctrl-C or TERM while the services start"

# Starts the stand-ins as run.sh starts the services (perisvc's output through a filter) and
# watches them.
DRIVER = r"""
set -euo pipefail
WATCH_STOP_REQUESTED=
trap 'WATCH_STOP_REQUESTED=1' INT TERM HUP
source "$1"
bash -c "$2" >/dev/null 2>&1 &
updater=$!
bash -c "$3" > >(grep --line-buffered -v '^GetBuffer') 2>&1 &
pid=$!
echo "started $pid $updater"
# The terminal gone once the services run: what the watcher writes goes nowhere.
[ -z "${WATCH_STDOUT:-}" ] || exec >"$WATCH_STDOUT"
rc=0
watch_services "$pid" "$updater" /srv/run || rc=$?
exit "$rc"
"""

RUNS = "exec sleep 600"
IGNORES_TERM = "trap '' TERM; exec sleep 600"

# In a private pid namespace (this script is its first process): the stand-in named by $4 ends,
# and once the watcher has reaped it, its pid goes to an unrelated process (the "stranger", which
# notes each TERM it gets) while the watcher is held still. The watcher then has a few seconds to
# report that end (and to return, when perisvc ended), is asked to stop when it still runs, and
# everything is printed.
REUSE_HARNESS = r"""
set -u
watch=$1 driver=$2 folder=$3 which=$4
ends="while [ ! -e $folder/go ]; do sleep 0.01; done; exit 0"
runs="exec sleep 30"
if [ "$which" = perisvc ]; then service=$ends updater=$runs; else service=$runs updater=$ends; fi
WATCH_GRACE_SECONDS=1 bash -c "$driver" watcher "$watch" "$updater" "$service" >"$folder/out" 2>&1 &
watcher=$!
word=
for _ in $(seq 200); do
  read -r word service_pid updater_pid <"$folder/out" && [ "$word" = started ] && break
  sleep 0.05
done
[ "$word" = started ] || { echo "the watcher did not start"; cat "$folder/out"; exit 1; }
if [ "$which" = perisvc ]; then victim=$service_pid; else victim=$updater_pid; fi
touch "$folder/go"
limit=$((SECONDS + 5))
while [ -e "/proc/$victim" ] && (( SECONDS < limit )); do :; done
kill -STOP "$watcher"
echo $((victim - 1)) >/proc/sys/kernel/ns_last_pid
bash -c 'trap "echo TERM >>$0" TERM; for _ in $(seq 400); do sleep 0.05; done' "$folder/stranger" &
stranger=$!
kill -CONT "$watcher"
echo "victim $victim stranger $stranger"
limit=$((SECONDS + 5))
if [ "$which" = perisvc ]; then
  while [ -e "/proc/$watcher" ] && (( SECONDS < limit )); do sleep 0.05; done
else
  until grep -q "^lullpatch (pid $victim) ended" "$folder/out" || (( SECONDS >= limit )); do sleep 0.05; done
fi
if [ -e "/proc/$watcher" ]; then echo "asked to stop"; kill -TERM "$watcher"; fi
limit=$((SECONDS + 6))
while [ -e "/proc/$watcher" ] && (( SECONDS < limit )); do sleep 0.05; done
if [ -e "/proc/$watcher" ]; then echo "watcher still runs"; else wait "$watcher"; echo "watcher status $?"; fi
if [ -e "/proc/$stranger" ]; then echo "stranger runs"; else wait "$stranger"; echo "stranger status $?"; fi
echo "stranger got: $(cat "$folder/stranger" 2>/dev/null | tr '\n' ' ')"
echo "--- watcher"
cat "$folder/out"
"""

# A private pid namespace whose first process ends everything in it when the test ends it.
UNSHARE = ["unshare", "--pid", "--kill-child", "--mount-proc"]
if os.geteuid() != 0:
    UNSHARE[1:1] = ["--map-root-user"]

# Audit architecture and number of kill(2), for the seccomp filter below.
KILL_SYSCALL = {"x86_64": (0xC000003E, 62), "aarch64": (0xC00000B7, 129)}


def sigkill_does_nothing():
    """Run in the watcher's process before it starts: from then on kill(2) with SIGKILL succeeds
    there and in its children but ends nothing, as when the target is stuck in the kernel."""
    arch, number = KILL_SYSCALL[platform.machine()]

    def op(code, k, jt=0, jf=0):
        return struct.pack("HBBI", code, jt, jf, k)

    load, equal, ret = 0x20, 0x15, 0x06
    code = b"".join([
        op(load, 4), op(equal, arch, 0, 5),              # seccomp_data.arch
        op(load, 0), op(equal, number, 0, 3),            # seccomp_data.nr
        op(load, 24), op(equal, signal.SIGKILL, 0, 1),   # seccomp_data.args[1], low half
        op(ret, 0x00050000),                             # SECCOMP_RET_ERRNO, errno 0: "sent"
        op(ret, 0x7FFF0000),                             # SECCOMP_RET_ALLOW
    ])
    buffer = ctypes.create_string_buffer(code)

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    program = Program(len(code) // 8, ctypes.addressof(buffer))
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2
    if libc.prctl(pr_set_no_new_privs, 1, 0, 0, 0) or \
            libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.byref(program), 0, 0):
        raise OSError(ctypes.get_errno(), "seccomp filter refused")


def ends_on(trigger, code):
    """A stand-in that ends with CODE once TRIGGER exists."""
    return f"while [ ! -e {trigger} ]; do sleep 0.01; done; exit {code}"


def alive(pid):
    """True while PID runs; a zombie counts as gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


class Watcher:
    def __init__(self, updater, service, grace=5, preexec_fn=None, stdout=None):
        """STDOUT "full": once the services run, the watcher's stdout is /dev/full; "closed":
        its stdout is a pipe whose reader goes away then. Its stderr stays readable."""
        self.out = tempfile.TemporaryFile(mode="w+")
        self.pipe = None
        env = dict(os.environ, WATCH_GRACE_SECONDS=str(grace), WATCH_POLL_SECONDS="0.05")
        if stdout == "full":
            env["WATCH_STDOUT"] = "/dev/full"
        self.proc = subprocess.Popen(["bash", "-c", DRIVER, "watcher", WATCH, updater, service],
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE if stdout == "closed" else self.out,
                                     stderr=self.out if stdout else subprocess.STDOUT, env=env,
                                     start_new_session=True, preexec_fn=preexec_fn)
        self.pipe = self.proc.stdout
        first = ""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.pipe is None:
                first = self.output().split("\n", 1)[0]
            elif not first and select.select([self.pipe], [], [], 0.02)[0]:
                first = self.pipe.readline().decode()
            if first.startswith("started ") and first.count(" ") == 2:
                _, service_pid, updater_pid = first.split()
                self.service, self.updater = int(service_pid), int(updater_pid)
                # A stand-in takes signals as the test means only once it runs its command.
                if all(comm(pid) == "sleep" for pid, command in
                       ((self.service, service), (self.updater, updater)) if "exec sleep" in command):
                    if self.pipe is not None:
                        self.pipe.close()
                    return
            time.sleep(0.02)
        self.stop()
        raise AssertionError("the watcher did not start: " + self.output())

    def output(self):
        self.out.seek(0)
        return self.out.read()

    def finish(self, seconds):
        """The watcher's exit status, or None when it did not end within SECONDS."""
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        """Kills whatever is left of the watcher's group and the stand-ins."""
        for kill, pid in ((os.killpg, self.proc.pid), (os.kill, getattr(self, "service", 0)),
                          (os.kill, getattr(self, "updater", 0))):
            try:
                if pid:
                    kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()
        if self.pipe is not None:
            self.pipe.close()
        self.out.close()


class WatchServicesTest(unittest.TestCase):
    def watch(self, updater, service, grace=5, preexec_fn=None, stdout=None):
        watcher = Watcher(updater, service, grace, preexec_fn, stdout)
        self.addCleanup(watcher.stop)
        return watcher

    def assert_ended(self, watcher, seconds, rc, service_end, updater_end):
        status = watcher.finish(seconds)
        out = watcher.output()
        self.assertIsNotNone(status, f"the watcher still runs after {seconds} s:\n{out[:2000]}")
        self.assertEqual(status, rc, out)
        self.assertEqual(out.count("perisvc ended "), 1, out)
        self.assertIn(f"perisvc ended {service_end}\n", out)
        self.assertEqual(out.count(f"lullpatch (pid {watcher.updater}) ended "), 1, out)
        self.assertIn(f"lullpatch (pid {watcher.updater}) ended {updater_end}\n", out)
        self.assertNotIn("no such job", out)
        self.assertLess(out.count("\n"), 12, out)
        for pid in (watcher.service, watcher.updater):
            self.assertFalse(alive(pid), f"pid {pid} still runs:\n{out}")
        return out

    def test_both_killed_at_the_same_moment(self):
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                watcher = self.watch(RUNS, RUNS)
                os.kill(watcher.service, signal.SIGKILL)
                os.kill(watcher.updater, signal.SIGKILL)
                self.assert_ended(watcher, 5, 137, "by signal 9", "by signal 9")

    def test_both_end_by_themselves_at_the_same_moment(self):
        with tempfile.TemporaryDirectory() as folder:
            trigger = os.path.join(folder, "go")
            watcher = self.watch(ends_on(trigger, 4), ends_on(trigger, 3))
            open(trigger, "w").close()
            self.assert_ended(watcher, 5, 3, "with exit code 3", "with exit code 4")

    def test_asked_to_stop(self):
        # TERM to the watcher (a shutdown), INT to its whole group (Ctrl-C) and HUP (the terminal
        # closed): both stand-ins are ended and the watcher follows.
        for how in ("term", "group-int", "hup"):
            with self.subTest(how=how):
                watcher = self.watch(RUNS, RUNS)
                if how == "term":
                    os.kill(watcher.proc.pid, signal.SIGTERM)
                elif how == "group-int":
                    os.killpg(watcher.proc.pid, signal.SIGINT)
                else:
                    os.kill(watcher.proc.pid, signal.SIGHUP)
                out = self.assert_ended(watcher, 5, 143, "by signal 15", "by signal 15")
                self.assertNotIn("keeps running", out)

    def test_perisvc_ending_ends_the_updater(self):
        with tempfile.TemporaryDirectory() as folder:
            trigger = os.path.join(folder, "go")
            watcher = self.watch(RUNS, ends_on(trigger, 3))
            open(trigger, "w").close()
            self.assert_ended(watcher, 5, 3, "with exit code 3", "by signal 15")

    def test_perisvc_keeps_running_when_the_updater_ends(self):
        with tempfile.TemporaryDirectory() as folder:
            trigger = os.path.join(folder, "go")
            watcher = self.watch(ends_on(trigger, 0), RUNS)
            open(trigger, "w").close()
            time.sleep(1)
            self.assertIsNone(watcher.finish(0))
            self.assertTrue(alive(watcher.service))
            self.assertIn("perisvc keeps running; /srv/run/lullpatch starts the updater again", watcher.output())
            os.kill(watcher.proc.pid, signal.SIGTERM)
            self.assert_ended(watcher, 5, 143, "by signal 15", "with exit code 0")

    def test_services_that_ignore_term_are_killed(self):
        watcher = self.watch(IGNORES_TERM, IGNORES_TERM, grace=1)
        os.kill(watcher.proc.pid, signal.SIGTERM)
        out = self.assert_ended(watcher, 6, 137, "by signal 9", "by signal 9")
        self.assertIn("perisvc did not end within 1 s; killing it", out)
        self.assertIn("lullpatch did not end within 1 s; killing it", out)

    def test_no_signal_waits_on_a_message(self):
        # The terminal went away (a closed pipe, a full disk): nothing the watcher reports can be
        # written, and yet services that ignore TERM are killed and the status is as before.
        for stdout in ("full", "closed"):
            with self.subTest(stdout=stdout):
                watcher = self.watch(IGNORES_TERM, IGNORES_TERM, grace=1, stdout=stdout)
                os.kill(watcher.proc.pid, signal.SIGTERM)
                status = watcher.finish(6)
                out = watcher.output()
                self.assertEqual(status, 137, out)
                for pid in (watcher.service, watcher.updater):
                    self.assertFalse(alive(pid), f"pid {pid} still runs:\n{out}")

    def test_run_sh_goes_on_when_its_messages_cannot_be_written(self):
        # run.sh's own lines from the services' start on, against stand-ins in an installed tree.
        # Asked to stop, it ends both with TERM, then SIGKILL. Without a pipe to watch them with
        # it leaves them running and fails at once: the watcher's pipe takes the first file
        # descriptor from 10 on, which a limit of 10 refuses.
        with open(RUN) as f:
            text = f.read()
        self.assertIn(RUN_SERVICES_START, text)
        tail = text[text.index(RUN_SERVICES_START):]

        def no_pipe():
            resource.setrlimit(resource.RLIMIT_NOFILE, (10, 10))

        for stdout, limit, rc in (("full", None, 137), ("closed", None, 137), ("closed", no_pipe, 1)):
            with self.subTest(stdout=stdout, pipe=limit is None), \
                    tempfile.TemporaryDirectory() as root:
                pids = os.path.join(root, "pids")
                os.mkdir(os.path.join(root, "Device"))
                for program in ("lullpatch", "Device/perisvc"):
                    path = os.path.join(root, program)
                    with open(path, "w") as f:
                        f.write(f"#!/bin/bash\necho $$ >>{pids}\n{IGNORES_TERM}\n")
                    os.chmod(path, 0o755)
                script = f"set -euo pipefail\nhere={os.path.abspath(os.path.join(HERE, '..', '..'))}\n" \
                         f"root={root}\n{tail}"
                if stdout == "full":
                    out = open("/dev/full", "w")
                else:
                    reader, writer = os.pipe()
                    os.close(reader)
                    out = os.fdopen(writer, "w")
                with out, tempfile.TemporaryFile(mode="w+") as err:
                    env = dict(os.environ, WATCH_GRACE_SECONDS="1", WATCH_POLL_SECONDS="0.05")
                    proc = subprocess.Popen(["bash", "-c", script], stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err, env=env, cwd=root,
                                            start_new_session=True, preexec_fn=limit)
                    started = []
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline:
                        # A script that ended early may have started a stand-in all the same.
                        if proc.poll() is not None:
                            deadline = min(deadline, time.monotonic() + 0.5)
                        if os.path.exists(pids):
                            with open(pids) as f:
                                started = [int(pid) for pid in f.read().split()]
                        if len(started) == 2 and all(comm(pid) == "sleep" for pid in started):
                            break
                        time.sleep(0.02)
                    try:
                        if limit is None:
                            os.kill(proc.pid, signal.SIGTERM)
                        status = proc.wait(timeout=6)
                    except (ProcessLookupError, subprocess.TimeoutExpired):
                        status = None
                    finally:
                        time.sleep(0.1)
                        left = [pid for pid in started if alive(pid)]
                        for pid in [proc.pid] + left:
                            try:
                                os.kill(pid, signal.SIGKILL)
                            except ProcessLookupError:
                                pass
                        proc.wait()
                    err.seek(0)
                    errors = err.read()
                    self.assertEqual(len(started), 2, errors)
                    self.assertEqual(left, [] if limit is None else started, errors)
                    self.assertEqual(status, rc, errors)

    def test_a_service_that_outlives_sigkill_is_named_and_fails_the_watch(self):
        if platform.machine() not in KILL_SYSCALL:
            self.skipTest(f"no kill(2) number known for {platform.machine()}")
        stuck = "trap '' TERM; exec sleep 30"
        for name, updater, service in (("perisvc", RUNS, stuck), ("lullpatch", stuck, RUNS)):
            with self.subTest(stuck=name):
                watcher = self.watch(updater, service, grace=1, preexec_fn=sigkill_does_nothing)
                os.kill(watcher.proc.pid, signal.SIGTERM)
                status = watcher.finish(6)
                out = watcher.output()
                self.assertEqual(status, 1, out)
                pid = watcher.service if name == "perisvc" else watcher.updater
                self.assertIn(f"{name} did not end within 1 s; killing it\n", out)
                self.assertIn(f"{name} (pid {pid}) is still running\n", out)
                self.assertTrue(alive(pid), out)
                if name == "perisvc":
                    self.assertNotIn("perisvc ended", out)
                    self.assertIn(f"lullpatch (pid {watcher.updater}) ended by signal 15\n", out)
                else:
                    self.assertNotIn(f"lullpatch (pid {pid}) ended", out)
                    self.assertIn("perisvc ended by signal 15\n", out)

    def test_a_pid_taken_over_by_another_process(self):
        # The service that ended is reported once and the process now holding its pid is left
        # alone, also when the watcher is later asked to stop.
        probe = subprocess.run(UNSHARE + ["sh", "-c", "echo 300 >/proc/sys/kernel/ns_last_pid"],
                               capture_output=True, text=True, timeout=10)
        if probe.returncode:
            self.skipTest("no private pid namespace with ns_last_pid here: " + probe.stderr.strip())
        for name in ("lullpatch", "perisvc"):
            with self.subTest(ended=name), tempfile.TemporaryDirectory() as folder:
                run = subprocess.run(UNSHARE + ["bash", "-c", REUSE_HARNESS, "harness", WATCH, DRIVER,
                                                folder, name],
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                     timeout=30)
                out = run.stdout + run.stderr
                line = next((l for l in out.splitlines() if l.startswith("victim ")), "")
                self.assertRegex(line, r"^victim (\d+) stranger \1$", out)
                pid = line.split()[1]
                ended = f"{name} (pid {pid}) ended " if name == "lullpatch" else "perisvc ended "
                self.assertEqual(out.count(ended), 1, out)
                self.assertIn(ended + "with exit code 0\n", out)
                self.assertIn("stranger runs\n", out)
                self.assertIn("stranger got: \n", out)
                self.assertNotIn("killing it", out)
                if name == "lullpatch":
                    self.assertIn("perisvc keeps running", out)
                    self.assertIn("watcher status 143\n", out)
                else:
                    self.assertNotIn("asked to stop", out)
                    self.assertIn("watcher status 0\n", out)


if __name__ == "__main__":
    unittest.main()
