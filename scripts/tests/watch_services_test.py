#!/usr/bin/env python3
"""run.sh's watching part, run without a terminal against stand-ins for perisvc and lullpatch.

Each case starts the watcher in its own session, ends the stand-ins or the watcher in one way and
checks that the watcher ends in time, reports each service's end exactly once and leaves neither
stand-in running.
"""
import os
import signal
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WATCH = os.environ.get("WATCH_SCRIPT", os.path.join(HERE, "..", "watch_services.sh"))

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
rc=0
watch_services "$pid" "$updater" /srv/run || rc=$?
exit "$rc"
"""

RUNS = "exec sleep 600"
IGNORES_TERM = "trap '' TERM; exec sleep 600"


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
    def __init__(self, updater, service, grace=5):
        self.out = tempfile.TemporaryFile(mode="w+")
        env = dict(os.environ, WATCH_GRACE_SECONDS=str(grace), WATCH_POLL_SECONDS="0.05")
        self.proc = subprocess.Popen(["bash", "-c", DRIVER, "watcher", WATCH, updater, service],
                                     stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT, env=env, start_new_session=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            first = self.output().split("\n", 1)[0]
            if first.startswith("started ") and first.count(" ") == 2:
                _, service_pid, updater_pid = first.split()
                self.service, self.updater = int(service_pid), int(updater_pid)
                # A stand-in takes signals as the test means only once it runs its command.
                if all(comm(pid) == "sleep" for pid, command in
                       ((self.service, service), (self.updater, updater)) if "exec sleep" in command):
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
        self.out.close()


class WatchServicesTest(unittest.TestCase):
    def watch(self, updater, service, grace=5):
        watcher = Watcher(updater, service, grace)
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


if __name__ == "__main__":
    unittest.main()
