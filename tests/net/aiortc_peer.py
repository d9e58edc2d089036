#!/usr/bin/python3
"""An independent WebRTC peer that behaves like one side of a norvale run at the console.

  aiortc_peer.py offer|answer [--timeout S]

It writes norvale-offer.json or norvale-answer.json (type, then sdp, two-space indent) once ICE
gathering is complete, prints the same "SIGNAL_FILE_CREATED=", "COPY ..." and prompt texts, reads
the peer's file from the typed path, sends a 440 Hz stereo tone as Opus (100 frames of 20 ms, then
silence to keep the stream alive) and counts the decoded audio frames that arrive. It ends with its
own summary lines and exits 0 when it connected and received at least 90 frames, 1 otherwise.

Run it with Debian's /usr/bin/python3 (python3-aiortc). Everything but the console protocol goes to
stderr, so a driver reading stdout is never confused.
"""
import warnings

warnings.simplefilter("ignore")  # before aiortc pulls in crypto modules with deprecation notices

import argparse  # noqa: E402
import array  # noqa: E402
import asyncio  # noqa: E402
import fractions  # noqa: E402
import json  # noqa: E402
import logging  # noqa: E402
import math  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

from aiortc import (RTCConfiguration, RTCIceServer, RTCPeerConnection,  # noqa: E402
                    RTCSessionDescription)
from aiortc.mediastreams import MediaStreamError, MediaStreamTrack  # noqa: E402
from av import AudioFrame  # noqa: E402

STUN_URL = "stun:stun.l.google.com:19302"
RATE = 48000
FRAME_SAMPLES = 960  # 20 ms per channel
TONE_FRAMES = 100
TONE_HZ = 440.0
AMPLITUDE = 8000
MIN_FRAMES = 90
CONNECT_LIMIT_S = 60.0
IDLE_LIMIT_S = 3.0

FILES = {"offer": "norvale-offer.json", "answer": "norvale-answer.json"}
PROMPTS = {"offer": "ENTER ANSWER JSON PATH: ", "answer": "ENTER OFFER JSON PATH: "}
COPY_LINES = {"offer": "COPY norvale-offer.json TO ANSWER MACHINE.",
              "answer": "COPY norvale-answer.json TO OFFER MACHINE."}


def say(line: str) -> None:
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class ToneTrack(MediaStreamTrack):
    """20 ms stereo frames at 48 kHz, paced in real time: the tone first, then silence."""

    kind = "audio"

    def __init__(self) -> None:
        super().__init__()
        self.sent = 0
        self._start: float | None = None

    async def recv(self) -> AudioFrame:
        if self.readyState != "live":
            raise MediaStreamError
        if self._start is None:
            self._start = time.monotonic()
        else:
            wait = self._start + self.sent * FRAME_SAMPLES / RATE - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
        pcm = array.array("h", bytes(4 * FRAME_SAMPLES))
        if self.sent < TONE_FRAMES:
            base = self.sent * FRAME_SAMPLES
            for i in range(FRAME_SAMPLES):
                v = int(AMPLITUDE * math.sin(2 * math.pi * TONE_HZ * (base + i) / RATE))
                pcm[2 * i] = v
                pcm[2 * i + 1] = v
        frame = AudioFrame(format="s16", layout="stereo", samples=FRAME_SAMPLES)
        frame.planes[0].update(pcm.tobytes())
        frame.sample_rate = RATE
        frame.pts = self.sent * FRAME_SAMPLES
        frame.time_base = fractions.Fraction(1, RATE)
        self.sent += 1
        return frame


class Receiver:
    """Counts decoded frames and samples of the remote track, and measures the tone's pitch from
    the spacing of its upward zero crossings (left channel, loud frames only)."""

    LOUD = 1000

    def __init__(self) -> None:
        self.frames = 0
        self.samples = 0
        self.nonzero = 0
        self.last_t: float | None = None
        self.ended = asyncio.Event()
        self._pos = 0  # sample index per channel since the first frame
        self._prev = 0
        self._first_rise: int | None = None
        self._last_rise = 0
        self._rises = 0

    async def consume(self, track) -> None:
        try:
            while True:
                self.add(await track.recv())
        except MediaStreamError:
            pass
        finally:
            self.ended.set()

    def add(self, frame) -> None:
        self.frames += 1
        self.last_t = time.monotonic()
        channels = len(frame.layout.channels)
        pcm = array.array("h", bytes(frame.planes[0])[: 2 * frame.samples * channels])
        self.samples += len(pcm)
        self.nonzero += sum(1 for v in pcm if v != 0)
        left = pcm[::channels]
        loud = max((abs(v) for v in left), default=0) >= self.LOUD
        for i, v in enumerate(left):
            if loud and self._prev < 0 <= v:
                if self._first_rise is None:
                    self._first_rise = self._pos + i
                self._last_rise = self._pos + i
                self._rises += 1
            self._prev = v
        self._pos += len(left)

    @property
    def tone_hz(self) -> int:
        if self._rises < 2:
            return 0
        return round((self._rises - 1) * RATE / (self._last_rise - self._first_rise))


def read_line_in_thread(loop: asyncio.AbstractEventLoop) -> asyncio.Future:
    """A daemon thread reads one line, so a prompt left unanswered never holds the exit."""
    fut = loop.create_future()

    def work() -> None:
        try:
            data = sys.stdin.buffer.readline()
        except OSError as e:
            loop.call_soon_threadsafe(fut.set_exception, e)
            return
        loop.call_soon_threadsafe(fut.set_result, data)

    threading.Thread(target=work, daemon=True).start()
    return fut


async def prompt_path(role: str) -> str:
    sys.stdout.write(PROMPTS[role])
    sys.stdout.flush()
    data = await read_line_in_thread(asyncio.get_running_loop())
    return data.decode("utf-8").strip()


def write_signal_file(role: str, desc) -> None:
    text = json.dumps({"type": desc.type, "sdp": desc.sdp}, indent=2)
    with open(FILES[role], "w", encoding="utf-8") as f:
        f.write(text)
    say(f"SIGNAL_FILE_CREATED={FILES[role]}")
    say(COPY_LINES[role])


def read_signal_file(path: str) -> RTCSessionDescription:
    with open(path, encoding="utf-8") as f:
        d = json.load(f)
    return RTCSessionDescription(sdp=d["sdp"], type=d["type"])


async def run(role: str, result: dict) -> None:
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[RTCIceServer(urls=STUN_URL)]))
    result["pc"] = pc
    tone = ToneTrack()
    result["tone"] = tone
    rx = Receiver()
    result["rx"] = rx
    connected = asyncio.Event()
    tasks = []

    @pc.on("connectionstatechange")
    def on_state() -> None:
        say(f"AIORTC_CONNECTION_STATE={pc.connectionState}")
        if pc.connectionState == "connected":
            result["connected"] = True
            connected.set()

    @pc.on("track")
    def on_track(track) -> None:
        if track.kind == "audio" and not tasks:
            say("AIORTC_REMOTE_TRACK=OBSERVED")
            tasks.append(asyncio.ensure_future(rx.consume(track)))

    say(f"AIORTC_ROLE={role}")
    pc.addTrack(tone)
    if role == "offer":
        await pc.setLocalDescription(await pc.createOffer())  # returns once gathering is complete
        write_signal_file(role, pc.localDescription)
        await pc.setRemoteDescription(read_signal_file(await prompt_path(role)))
        say("REMOTE_ANSWER_APPLIED=PASS")
    else:
        await pc.setRemoteDescription(read_signal_file(await prompt_path(role)))
        say("REMOTE_OFFER_APPLIED=PASS")
        await pc.setLocalDescription(await pc.createAnswer())
        write_signal_file(role, pc.localDescription)

    await asyncio.wait_for(connected.wait(), CONNECT_LIMIT_S)
    # Done when the tone is out and the peer's stream has delivered its frames, has ended, or has
    # gone quiet (the jitter buffer keeps the last few frames of a stream that simply stops).
    while True:
        await asyncio.sleep(0.1)
        if tone.sent < TONE_FRAMES:
            continue
        if rx.frames >= TONE_FRAMES or rx.ended.is_set():
            break
        if rx.last_t is not None and time.monotonic() - rx.last_t > IDLE_LIMIT_S:
            break
    await asyncio.sleep(1.0)  # let the last packets and reports reach the peer


async def main_async(role: str, timeout: float) -> int:
    result: dict = {"connected": False}
    error = None
    try:
        await asyncio.wait_for(run(role, result), timeout)
    except asyncio.TimeoutError:
        error = "AIORTC_TIMEOUT"
    except Exception as e:  # every failure is reported the same way, on stderr
        error = f"{type(e).__name__}: {e}"
    pc = result.get("pc")
    if pc is not None:
        try:
            await asyncio.wait_for(pc.close(), 5.0)
        except Exception:
            pass
    rx, tone = result.get("rx"), result.get("tone")
    frames = rx.frames if rx else 0
    say(f"AIORTC_CONNECTED={'PASS' if result['connected'] else 'FAIL'}")
    say(f"AIORTC_FRAMES_SENT={tone.sent if tone else 0}")
    say(f"AIORTC_FRAMES_RECEIVED={frames}")
    say(f"AIORTC_SAMPLES_RECEIVED={rx.samples if rx else 0}")
    say(f"AIORTC_NONZERO_SAMPLES_RECEIVED={rx.nonzero if rx else 0}")
    say(f"AIORTC_TONE_HZ={rx.tone_hz if rx else 0}")
    ok = error is None and result["connected"] and frames >= MIN_FRAMES
    say(f"AIORTC={'PASS' if ok else 'FAIL'}")
    if error is not None:
        sys.stderr.write(f"Error: {error}\n")
    return 0 if ok else 1


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("role", choices=["offer", "answer"])
    p.add_argument("--timeout", type=float, default=90.0, help="bound for the whole run")
    a = p.parse_args()
    logging.basicConfig(stream=sys.stderr, level=logging.ERROR)
    # Last resort if the event loop itself hangs: the process never outlives its bound by much.
    watchdog = threading.Timer(a.timeout + 15.0, lambda: os._exit(3))
    watchdog.daemon = True
    watchdog.start()
    return asyncio.run(main_async(a.role, a.timeout))


if __name__ == "__main__":
    sys.exit(main())
