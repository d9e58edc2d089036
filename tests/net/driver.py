#!/usr/bin/python3
"""Plays the person at both consoles of a two-machine run.

Starts the offer side (A), waits for its prompt, carries norvale-offer.json to B's folder, starts the
answer side (B), types the carried file's path at B's prompt, waits for B's "COPY" line, carries
norvale-answer.json back to A's folder and types its path at A's prompt; then waits for both to end.
Every wait is bounded; on expiry the driver kills what is still running.

Each side's stdout and stderr are saved raw and as timestamped lines (seconds since the driver
started). A JSON summary goes to stdout (and to OUT/summary.json): exit codes, lines, first time of
each distinct line, times measured from the moment A applied the answer, and each process's CPU time
(cpu_s, from wait4: the program plus the few milliseconds of the fork and of `ip netns exec` before
it) and peak RSS (peak_rss_kb, sampled from /proc after the program's exec; max_rss_kb from wait4
also counts the forked driver's memory before that exec).

What each prompt is given (--a-input / --b-input):
  carry          the path of the file carried from the other side (the default)
  text:T         T typed as it is (text: alone types an empty line); {carried} in T stands for
                 the carried file's path, e.g. "text:  {carried} " to test trimming
  hex:HH..       raw bytes, e.g. hex:ff0a for a line that is not UTF-8
  copy:SRC       SRC copied into the side's folder under its own name, and that path typed
  eof            standard input closed without a line
  none           nothing is ever typed (the side waits at its prompt)

--a-tty / --b-tty give that side a terminal as standard input instead of a pipe (its output stays
on pipes): a pseudo-terminal in raw mode, as a console host that reads key by key expects it (Wine's
runs a Windows program's console on it), with every typed line end sent as CR, the Enter key.
--a-carry-as / --b-carry-as REL put the file carried to that side at REL inside its folder, for
example in a subfolder whose name has blanks and non-ASCII letters, and "carry" types that path.
"""
from __future__ import annotations

import argparse
import json
import os
import pty
import re
import selectors
import shlex
import shutil
import signal
import subprocess
import sys
import termios
import time
import tty

OFFER_PROMPT = b"ENTER ANSWER JSON PATH: "
ANSWER_PROMPT = b"ENTER OFFER JSON PATH: "
OFFER_FILE = "norvale-offer.json"
ANSWER_FILE = "norvale-answer.json"
ANSWER_COPY_LINE = "COPY norvale-answer.json TO OFFER MACHINE."
STATUS_RE = re.compile(r"^([A-Z][A-Z0-9_]*)=(.*)$")


class Stopped(Exception):
    """The driver itself was told to stop (SIGINT, SIGTERM, SIGHUP)."""


class Side:
    def __init__(self, label: str, cmd: list[str], cwd: str, prompt: bytes, out_dir: str, t0: float,
                 use_tty: bool = False, carry_as: str | None = None):
        self.label = label
        self.use_tty = use_tty
        self.tty_fd: int | None = None
        self.carry_as = carry_as
        self.cmd = cmd
        self.cwd = os.path.abspath(cwd)
        self.prompt = prompt
        self.t0 = t0
        self.proc: subprocess.Popen | None = None
        self.open_fds: dict[int, str] = {}
        self.pending = {"out": b"", "err": b""}
        self.records: list[dict] = []
        self.raw = {s: open(os.path.join(out_dir, f"{label}.std{s}"), "wb") for s in ("out", "err")}
        self.prompt_t: float | None = None
        self.typed: list[dict] = []
        self.started_t: float | None = None
        self.ended_t: float | None = None
        self.status: int | None = None
        self.rusage = None
        self.killed_by_driver = False
        self.killed_t = None
        self.start_error: str | None = None
        # The program's own peak RSS, sampled from /proc once the child runs neither the forked
        # driver nor `ip netns exec` any more: wait4's figure also counts the forked driver's memory.
        self.not_yet: list[bytes] = []
        self.peak_rss_kb: int | None = None
        self._next_sample = 0.0

    def now(self) -> float:
        return round(time.monotonic() - self.t0, 4)

    def start(self) -> None:
        self.started_t = self.now()
        stdin, child_end = subprocess.PIPE, None
        if self.use_tty:
            self.tty_fd, child_end = pty.openpty()
            tty.setraw(child_end)
            termios.tcsetwinsize(child_end, (25, 80))
            stdin = child_end
        try:
            self.proc = subprocess.Popen(
                self.cmd, cwd=self.cwd, stdin=stdin, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, bufsize=0, start_new_session=True)
        except OSError as e:
            self.start_error = str(e)
            self.ended_t = self.now()
            return
        finally:
            if child_end is not None:
                os.close(child_end)
        self.open_fds = {self.proc.stdout.fileno(): "out", self.proc.stderr.fileno(): "err"}
        for fd in self.open_fds:
            os.set_blocking(fd, False)

    @property
    def running(self) -> bool:
        return self.proc is not None and self.status is None

    @property
    def ended(self) -> bool:
        """Exited and every byte of its output read."""
        return self.start_error is not None or (
            self.proc is not None and self.status is not None and not self.open_fds)

    def feed(self, stream: str, data: bytes) -> None:
        t = self.now()
        self.raw[stream].write(data)
        self.raw[stream].flush()
        buf = self.pending[stream] + data
        while True:
            # The prompt has no line end: it is recognised at the start of the pending text, and
            # whatever follows it on that "line" is a line of its own.
            if stream == "out" and self.prompt_t is None and buf.startswith(self.prompt):
                self.prompt_t = t
                self.records.append({"t": t, "stream": stream, "kind": "prompt",
                                     "text": self.prompt.decode()})
                buf = buf[len(self.prompt):]
                continue
            nl = buf.find(b"\n")
            if nl < 0:
                break
            self.records.append({"t": t, "stream": stream, "kind": "line",
                                 "text": buf[:nl].decode("utf-8", "replace")})
            buf = buf[nl + 1:]
        self.pending[stream] = buf

    def close_stream(self, fd: int) -> None:
        stream = self.open_fds.pop(fd)
        rest = self.pending[stream]
        if rest:
            self.records.append({"t": self.now(), "stream": stream, "kind": "partial",
                                 "text": rest.decode("utf-8", "replace")})
            self.pending[stream] = b""

    def sample(self) -> None:
        if not self.running or time.monotonic() < self._next_sample:
            return
        self._next_sample = time.monotonic() + 0.02
        try:
            with open(f"/proc/{self.proc.pid}/cmdline", "rb") as f:
                if f.read() in self.not_yet:
                    return
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        kb = int(line.split()[1])
                        self.peak_rss_kb = max(self.peak_rss_kb or 0, kb)
                        return
        except (OSError, ValueError):
            return

    def reap(self) -> None:
        if not self.running:
            return
        self.sample()
        pid, status, rusage = os.wait4(self.proc.pid, os.WNOHANG)
        if pid == 0:
            return
        self.status = status
        self.rusage = rusage
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.ended_t = self.now()

    def type(self, data: bytes | None, what: str) -> None:
        """Writes data to standard input, or closes it when data is None."""
        entry = {"t": self.now(), "what": what}
        try:
            if self.tty_fd is not None:
                if data is None:
                    self.close_tty()
                else:
                    os.write(self.tty_fd, data[:-1] + b"\r" if data.endswith(b"\n") else data)
            elif data is None:
                self.proc.stdin.close()
            else:
                os.write(self.proc.stdin.fileno(), data)
        except OSError as e:
            entry["error"] = str(e)
        self.typed.append(entry)

    def close_tty(self) -> None:
        if self.tty_fd is not None:
            os.close(self.tty_fd)
            self.tty_fd = None

    def kill(self) -> None:
        if not self.running:
            return
        self.killed_by_driver = True
        for sig, wait_s in ((signal.SIGTERM, 2.0), (signal.SIGKILL, 2.0)):
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            end = time.monotonic() + wait_s
            while time.monotonic() < end:
                self.reap()
                if not self.running:
                    return
                time.sleep(0.02)

    def kill_now(self) -> None:
        """SIGKILL at once, as a crash or a pulled plug would end it: no clean-up of any kind."""
        if not self.running:
            return
        self.killed_by_driver = True
        self.killed_t = self.now()
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def lines(self) -> list[str]:
        return [r["text"] for r in self.records if r["stream"] == "out" and r["kind"] == "line"]

    def has_line(self, text: str) -> bool:
        return any(r["text"] == text for r in self.records if r["stream"] == "out")

    def summary(self, t_ref: float | None) -> dict:
        marks: dict[str, float] = {}
        status: dict[str, str] = {}
        for r in self.records:
            if r["stream"] != "out" or r["kind"] != "line":
                continue
            marks.setdefault(r["text"], r["t"])
            m = STATUS_RE.match(r["text"])
            if m:
                status[m.group(1)] = m.group(2)
        exit_code = None
        signal_no = None
        if self.status is not None:
            if os.WIFEXITED(self.status):
                exit_code = os.WEXITSTATUS(self.status)
            elif os.WIFSIGNALED(self.status):
                signal_no = os.WTERMSIG(self.status)
        out = {
            "cmd": self.cmd, "dir": self.cwd, "exit_code": exit_code, "signal": signal_no,
            "killed_by_driver": self.killed_by_driver, "killed_t": self.killed_t,
            "start_error": self.start_error,
            "started_t": self.started_t, "ended_t": self.ended_t, "prompt_t": self.prompt_t,
            "typed": self.typed, "status": status, "first_t": marks,
            "stderr": [r["text"] for r in self.records if r["stream"] == "err"],
            "records": self.records,
        }
        if t_ref is not None:
            out["since_answer_applied"] = {k: round(v - t_ref, 4) for k, v in marks.items() if v >= t_ref}
            out["answer_applied_to_pass_s"] = out["since_answer_applied"].get("NORVALE=PASS")
        if self.rusage is not None:
            out["cpu_user_s"] = round(self.rusage.ru_utime, 4)
            out["cpu_sys_s"] = round(self.rusage.ru_stime, 4)
            out["cpu_s"] = round(self.rusage.ru_utime + self.rusage.ru_stime, 4)
            out["max_rss_kb"] = self.rusage.ru_maxrss
        out["peak_rss_kb"] = self.peak_rss_kb
        return out


class Driver:
    def __init__(self, args: argparse.Namespace):
        self.args = args
        self.t0 = time.monotonic()
        self.deadline = self.t0 + args.timeout
        self.out_dir = args.out
        self.steps: list[dict] = []
        self.error: str | None = None
        self.timed_out = False
        self.sel = selectors.DefaultSelector()
        self.a = Side("a", command(args.a_cmd, args.a_netns), args.a_dir, OFFER_PROMPT, args.out, self.t0,
                      args.a_tty, args.a_carry_as)
        self.b = Side("b", command(args.b_cmd, args.b_netns), args.b_dir, ANSWER_PROMPT, args.out, self.t0,
                      args.b_tty, args.b_carry_as)
        with open("/proc/self/cmdline", "rb") as f:
            own = f.read()
        for side, netns in ((self.a, args.a_netns), (self.b, args.b_netns)):
            side.not_yet = [own] + ([b"\0".join(a.encode() for a in side.cmd) + b"\0"] if netns else [])
        self.sides = (self.a, self.b)

    def now(self) -> float:
        return round(time.monotonic() - self.t0, 4)

    def step(self, what: str, **extra) -> None:
        self.steps.append({"t": self.now(), "what": what, **extra})

    def start(self, side: Side) -> None:
        side.start()
        self.step(f"started {side.label}", cmd=side.cmd, error=side.start_error)
        for fd in side.open_fds:
            self.sel.register(fd, selectors.EVENT_READ, (side, fd))
        if side.tty_fd is not None and side.proc is not None:
            # Whatever the side writes to its terminal is read and dropped, so it never blocks.
            self.sel.register(side.tty_fd, selectors.EVENT_READ, (side, side.tty_fd))

    def pump(self, until, limit_s: float | None, break_on_exit: bool = True) -> bool:
        """Reads output and reaps children until until() holds, the limit or the overall deadline
        passes, or (with --stop-on-exit, unless break_on_exit is off) a side ended. Returns whether
        until() held."""
        end = self.deadline if limit_s is None else min(self.deadline, time.monotonic() + limit_s)
        while True:
            for s in self.sides:
                s.reap()
            if until():
                return True
            if break_on_exit and self.args.stop_on_exit is not None and any(s.ended for s in self.sides):
                return until()
            now = time.monotonic()
            if now >= end:
                if now >= self.deadline:
                    self.timed_out = True
                return False
            if not self.sel.get_map():
                time.sleep(min(0.05, end - now))
                continue
            for key, _ in self.sel.select(timeout=min(0.05, end - now)):
                side, fd = key.data
                if fd == side.tty_fd:
                    try:
                        if os.read(fd, 65536):
                            continue
                    except BlockingIOError:
                        continue
                    except OSError:
                        pass  # EIO: every holder of the terminal's child end has closed it
                    self.sel.unregister(fd)
                    continue
                try:
                    data = os.read(fd, 65536)
                except BlockingIOError:
                    continue
                if data:
                    side.feed(side.open_fds[fd], data)
                else:
                    self.sel.unregister(fd)
                    side.close_stream(fd)

    def carry(self, src_side: Side, name: str, dst_side: Side) -> str | None:
        src = os.path.join(src_side.cwd, name)
        dst = os.path.join(dst_side.cwd, dst_side.carry_as or name)
        if not os.path.isfile(src):
            self.step(f"nothing to carry: {src} is missing")
            return None
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(src, dst)
        self.step(f"carried {name} from {src_side.label} to {dst_side.label}", path=dst)
        return dst

    def answer_prompt(self, side: Side, choice: str, carried: str | None) -> None:
        if choice == "none":
            self.step(f"left {side.label}'s prompt unanswered")
            return
        if choice == "eof":
            if side.tty_fd is not None and side.tty_fd in self.sel.get_map():
                self.sel.unregister(side.tty_fd)
            side.type(None, "closed standard input")
            return
        if choice == "carry":
            if carried is None:
                self.step(f"nothing to type at {side.label}'s prompt")
                return
            side.type(carried.encode() + b"\n", f"typed {carried}")
            return
        kind, _, value = choice.partition(":")
        if kind == "text":
            if "{carried}" in value:
                if carried is None:
                    self.step(f"nothing carried to type at {side.label}'s prompt")
                    return
                value = value.replace("{carried}", carried)
            side.type(value.encode() + b"\n", f"typed {value!r}")
        elif kind == "hex":
            side.type(bytes.fromhex(value), f"typed bytes {value}")
        elif kind == "copy":
            dst = os.path.join(side.cwd, os.path.basename(value))
            if os.path.abspath(value) != dst:
                shutil.copyfile(value, dst)
            side.type(dst.encode() + b"\n", f"typed {dst} (copy of {value})")
        else:
            raise ValueError(f"unknown input choice {choice!r}")

    def run(self) -> None:
        a, b, args = self.a, self.b, self.args
        self.start(a)
        if not self.pump(lambda: a.prompt_t is not None or a.ended, args.step_timeout) or a.prompt_t is None:
            self.error = "offer side did not reach its prompt"
            return
        self.step("offer side prompted")
        carried_offer = self.carry(a, OFFER_FILE, b)

        self.start(b)
        if not self.pump(lambda: b.prompt_t is not None or b.ended, args.step_timeout) or b.prompt_t is None:
            self.error = "answer side did not reach its prompt"
            return
        self.step("answer side prompted")
        self.answer_prompt(b, args.b_input, carried_offer)

        if not self.pump(lambda: b.has_line(ANSWER_COPY_LINE) or b.ended, args.step_timeout) \
                or not b.has_line(ANSWER_COPY_LINE):
            self.step("answer side did not print its COPY line")
            carried_answer = None
        else:
            carried_answer = self.carry(b, ANSWER_FILE, a)

        if args.a_delay > 0:
            self.step(f"waiting {args.a_delay} s before typing at the offer side")
            self.pump(lambda: False, args.a_delay)
            if self.timed_out or (args.stop_on_exit is not None and any(s.ended for s in self.sides)):
                return
        if a.running:
            self.answer_prompt(a, args.a_input, carried_answer)
        if args.kill_a_after is not None and a.running:
            if not self.pump(lambda: a.has_line(args.kill_a_after) or a.ended, args.step_timeout) \
                    or not a.has_line(args.kill_a_after):
                self.step(f"offer side never printed {args.kill_a_after!r}: not killed")
                return
            if args.kill_delay > 0:
                self.pump(lambda: a.ended, args.kill_delay)
            if a.running:
                a.kill_now()
                self.step("killed the offer side with SIGKILL")

    def finish(self) -> None:
        """Waits for both sides within the overall bound (or the grace after the first exit), then
        kills whatever is left."""
        started = [s for s in self.sides if s.proc is not None]
        if self.error is not None:
            pass  # the script broke off: nothing more will be typed, so nothing is waited for
        elif self.args.stop_on_exit is not None:
            self.pump(lambda: any(s.ended for s in started), None)
            if any(s.ended for s in started):
                # The grace itself: the first exit must not cut it short.
                self.pump(lambda: all(s.ended for s in started), self.args.stop_on_exit, break_on_exit=False)
        else:
            self.pump(lambda: all(s.ended for s in started), None)
        for s in started:
            if s.running:
                self.step(f"killing {s.label}")
                s.kill()
        # Output written just before the end is still in the pipes.
        self.pump(lambda: all(s.ended for s in started), 2.0)
        for s in started:
            for fd in list(s.open_fds):
                self.sel.unregister(fd)
                s.close_stream(fd)
            s.raw["out"].close()
            s.raw["err"].close()
            if s.tty_fd is not None:
                if s.tty_fd in self.sel.get_map():
                    self.sel.unregister(s.tty_fd)
                s.close_tty()
            try:
                if s.proc.stdin is not None:
                    s.proc.stdin.close()
            except OSError:
                pass

    def summary(self) -> dict:
        t_ref = self.a.summary(None)["first_t"].get("REMOTE_ANSWER_APPLIED=PASS")
        sa, sb = self.a.summary(t_ref), self.b.summary(t_ref)
        return {
            "ok": sa["exit_code"] == 0 and sb["exit_code"] == 0,
            "error": self.error, "timed_out": self.timed_out, "elapsed_s": self.now(),
            "answer_applied_t": t_ref, "steps": self.steps, "a": sa, "b": sb,
            # The clock of every "t" above starts here (CLOCK_MONOTONIC), so logs of other
            # processes on the machine can be set beside the consoles.
            "t0_monotonic": self.t0,
        }


def command(cmd: str, netns: str | None) -> list[str]:
    argv = shlex.split(cmd)
    return (["ip", "netns", "exec", netns] if netns else []) + argv


def show(summary: dict, stream) -> None:
    for label, role in (("a", "OFFER"), ("b", "ANSWER")):
        s = summary[label]
        print(f"===== console {label.upper()} ({role}): {' '.join(s['cmd'])}", file=stream)
        for r in s["records"]:
            tag = "err" if r["stream"] == "err" else "   "
            print(f"{r['t']:8.3f} {tag} {r['text']}", file=stream)
            if r["kind"] == "prompt":
                for ty in s["typed"]:
                    print(f"{ty['t']:8.3f} in  <{ty['what']}>", file=stream)
        print(f"----- exit {s['exit_code']} signal {s['signal']} killed {s['killed_by_driver']}"
              + (f" cpu {s['cpu_s']} s" if "cpu_s" in s else "")
              + (f" peak rss {s['peak_rss_kb']} kB" if s.get("peak_rss_kb") else ""), file=stream)
    if summary["error"] or summary["timed_out"]:
        print(f"===== driver: error={summary['error']} timed_out={summary['timed_out']}", file=stream)


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--a-cmd", required=True, help="offer side's command (shell words)")
    p.add_argument("--b-cmd", required=True, help="answer side's command (shell words)")
    p.add_argument("--a-dir", required=True, help="offer side's working directory")
    p.add_argument("--b-dir", required=True, help="answer side's working directory")
    p.add_argument("--a-netns", help="run the offer side in this network namespace")
    p.add_argument("--b-netns", help="run the answer side in this network namespace")
    p.add_argument("--a-tty", action="store_true", help="offer side's standard input is a raw terminal")
    p.add_argument("--b-tty", action="store_true", help="answer side's standard input is a raw terminal")
    p.add_argument("--a-carry-as", metavar="REL", help="where in A's folder the carried answer is put")
    p.add_argument("--b-carry-as", metavar="REL", help="where in B's folder the carried offer is put")
    p.add_argument("--a-input", default="carry", help="what to give the offer side's prompt")
    p.add_argument("--b-input", default="carry", help="what to give the answer side's prompt")
    p.add_argument("--a-delay", type=float, default=0.0,
                   help="seconds between carrying the answer and typing at the offer side")
    p.add_argument("--kill-a-after", metavar="LINE", default=None,
                   help="once the offer side has printed LINE (and --kill-delay has passed), SIGKILL it")
    p.add_argument("--kill-delay", type=float, default=0.0, help="seconds between --kill-a-after's LINE and the kill")
    p.add_argument("--stop-on-exit", type=float, metavar="GRACE", default=None,
                   help="once a side has ended, give the other GRACE seconds, then kill it")
    p.add_argument("--timeout", type=float, default=180.0, help="bound for the whole run")
    p.add_argument("--step-timeout", type=float, default=60.0, help="bound for each prompt or line awaited")
    p.add_argument("--out", required=True, help="folder for the raw consoles and summary.json")
    p.add_argument("--show", action="store_true", help="print both consoles on stderr at the end")
    return p.parse_args(argv)


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    for d in (args.a_dir, args.b_dir, args.out):
        os.makedirs(d, exist_ok=True)

    def stop(signum, _frame):
        raise Stopped(signal.Signals(signum).name)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)

    d = Driver(args)
    try:
        try:
            d.run()
        except Stopped as e:
            d.error = f"driver stopped by {e}"
        except (OSError, ValueError) as e:
            d.error = f"driver failed: {e}"
        finally:
            # A second signal during the clean-up must not leave the children behind.
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(sig, signal.SIG_IGN)
            d.finish()
    finally:
        for s in d.sides:
            s.kill()
    summary = d.summary()
    with open(os.path.join(args.out, "summary.json"), "w") as f:
        json.dump(summary, f, indent=2)
    if args.show:
        show(summary, sys.stderr)
    json.dump(summary, sys.stdout, indent=2)
    sys.stdout.write("\n")
    return 0 if summary["ok"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
