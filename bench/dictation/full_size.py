#!/usr/bin/python3
"""Dictations on full-size models, as a new user meets them: the real program (headless host) with the
default settings (use_vad off, threads = half the processors), a private PulseAudio whose microphone
plays generated speech in real time, and the full-size SenseVoice-Small architecture with random
weights: the F32 ONNX file through sherpa-onnx, the F16 and Q8_0 GGUF files through our ggml engine.

For each engine and each dictation length (5, 20 and 60 s of speech) it measures, from the moment
stop_session is sent: the last recognition result and the "inactive" event (the page then has the
final text). Beside it, in the same run, the engine's own time for one decode of the audio since the
last final (the last segment's span), measured by bench/dictation/decode_time.cpp once the program
has quit. It also prints the partial cadence before the stop (results per second of speech and the
mean gap between them) and the program's CPU time per second of audio.

Target per engine and length: stop -> final text <= that one decode + 200 ms, flat in the length.

  bench/dictation/full_size.py [--build DIR] [--models DIR] [--lengths 5,20,60]
                               [--engines sherpa-f32,ggml-f16,ggml-q8_0]

--models names a folder with f32/model.onnx, f32/tokens.txt, f16/model.gguf and q8_0/model.gguf
(tools/sensevoice_models/make_models.py, as the engine benchmark makes them); missing files are
generated into the build folder (several minutes and about 2.5 GB).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RATE = 16000
CHUNK = 3200  # bytes of 100 ms at 16 kHz, 16-bit mono
SENTENCES = [
    "Hold the hotkey, speak, and the recognised text is typed into the focused application.",
    "The same engine transcribes whole files, one utterance after another.",
    "Numbers like three hundred and forty two are spoken slowly and clearly.",
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Benchmarks compare both engines on exactly the same audio.",
]
ENGINES = {
    # name: (model file in the models folder, client type)
    "sherpa-f32": ("f32/model.onnx", "sense_voice_sherpa"),
    "ggml-f16": ("f16/model.gguf", "sense_voice_cpp"),
    "ggml-q8_0": ("q8_0/model.gguf", "sense_voice_cpp"),
}


def ensure_models(models, engines):
    tool = os.path.join(SRC, "tools", "sensevoice_models", "make_models.py")
    silero = os.path.join(SRC, ".deps", "silero_vad_v5.onnx")
    for name in engines:
        path = os.path.join(models, ENGINES[name][0])
        if os.path.exists(path):
            continue
        ftype = os.path.basename(os.path.dirname(path))
        extra = [] if ftype == "f32" else ["--ftype", ftype, "--no-onnx"]
        print(f"generating the full-size {ftype} model ...", flush=True)
        subprocess.run(["/usr/bin/python3", tool, "--out", os.path.dirname(path), "--silero", silero] + extra,
                       check=True, stdout=subprocess.DEVNULL)


def make_speech(work, seconds):
    texts = []
    while len(texts) * 4 < seconds + 8:  # espeak-ng says a sentence in about 4 s
        texts.append(SENTENCES[len(texts) % len(SENTENCES)])
    wav = os.path.join(work, "speech.wav")
    raw = os.path.join(work, "speech.raw")
    subprocess.run(["espeak-ng", "-w", wav, " ".join(texts)], check=True)
    subprocess.run(["sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", raw], check=True)
    if os.path.getsize(raw) < seconds * RATE * 2:
        sys.exit("the generated speech is shorter than the longest dictation")
    return raw


class Microphone(threading.Thread):
    """Feeds the private microphone in real time: silence, or speech while `speak` runs."""

    def __init__(self, fifo, speech):
        super().__init__(daemon=True)
        self.fifo, self.speech = fifo, open(speech, "rb").read()
        self.lock = threading.Lock()
        self.left = 0
        self.done = threading.Event()

    def speak(self, seconds):
        with self.lock:
            self.pos, self.left = 0, int(seconds * 10)
        self.done.clear()
        self.done.wait()

    def run(self):
        try:
            self._feed()
        except BrokenPipeError:  # the PulseAudio server has gone at the end
            pass

    def _feed(self):
        with open(self.fifo, "wb", buffering=0) as out:
            next_at = time.monotonic()
            while True:
                with self.lock:
                    if self.left > 0:
                        data = self.speech[self.pos:self.pos + CHUNK]
                        self.pos += CHUNK
                        self.left -= 1
                        if self.left == 0:
                            self.done.set()
                    else:
                        data = bytes(CHUNK)
                out.write(data.ljust(CHUNK, b"\0"))
                # Real time, never a burst to catch up: a stalled writer just falls behind.
                next_at = max(next_at + 0.1, time.monotonic())
                time.sleep(max(0.0, next_at - time.monotonic()))


class Program:
    """The headless program: invokes in, answers and events out, each line stamped on arrival."""

    def __init__(self, exe, env, log):
        self.proc = subprocess.Popen([exe, "--headless", "--ipc-stdio"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=open(log, "wb"), env=env)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            stamp = time.monotonic()
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            with self.cond:
                self.lines.append((stamp, line))
                self.cond.notify_all()

    def send(self, msg):
        self.proc.stdin.write((json.dumps(msg) + "\n").encode())
        self.proc.stdin.flush()
        return time.monotonic()

    def answer(self, id_, timeout):
        with self.cond:
            found = self.cond.wait_for(lambda: any(l.get("type") == "answer" and l.get("id") == id_
                                                   for _, l in self.lines), timeout)
            if not found:
                sys.exit(f"no answer to invoke {id_} within {timeout} s")
            return next((s, l) for s, l in self.lines if l.get("type") == "answer" and l.get("id") == id_)

    def events_since(self, index):
        with self.cond:
            return [(s, l["payload"]) for s, l in self.lines[index:]
                    if l.get("type") == "event" and isinstance(l.get("payload"), dict)]

    def cpu_seconds(self):
        fields = open(f"/proc/{self.proc.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def quit(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def dictate(program, mic, config, session, seconds, next_id):
    mark = len(program.lines)
    start_id, stop_id = next_id, next_id + 1
    program.send({"id": start_id, "cmd": "plugin:listener|start_session",
                  "args": {"sessionId": session, "config": config}})
    _, answer = program.answer(start_id, 120)
    if not answer.get("ok"):
        sys.exit(f"start_session failed: {answer}")
    cpu_before = program.cpu_seconds()
    time.sleep(0.3)  # the microphone stream connects just after the answer
    speech_from = time.monotonic()
    mic.speak(seconds)
    stop_at = program.send({"id": stop_id, "cmd": "plugin:listener|stop_session", "args": {}})
    _, answer = program.answer(stop_id, 60)
    events = program.events_since(mark)
    cpu = program.cpu_seconds() - cpu_before
    results = [(s, e) for s, e in events if e.get("type") == "recognition_result"]
    inactive = next((s for s, e in events if e.get("type") == "inactive" and s >= stop_at), None)
    before = [s for s, _ in results if s < stop_at]
    gaps = [b - a for a, b in zip(before, before[1:])]
    last = results[-1][1]["words"][-1] if results else None
    return {
        "ok": bool(answer.get("ok")),
        "stop_to_last_result": (results[-1][0] - stop_at) * 1000 if results and results[-1][0] >= stop_at else None,
        "stop_to_inactive": (inactive - stop_at) * 1000 if inactive else None,
        "last_span_s": (last["end_ms"] - last["start_ms"]) / 1000 if last else 0.0,
        "partials": len(before),
        "partials_per_s": len(before) / max(0.1, stop_at - speech_from),
        "mean_gap_ms": sum(gaps) / len(gaps) * 1000 if gaps else None,
        "after_stop": len(results) - len(before),
        "cpu_per_audio_s": cpu / seconds,
    }


def reference_decodes(build, engine, models, speech, threads, spans):
    tool = os.path.join(build, "bench", "dictation", "dictation_decode_time")
    model = os.path.join(models, ENGINES[engine][0])
    if engine.startswith("sherpa"):
        cmd = [tool, "sherpa", model, os.path.join(models, "f32", "tokens.txt")]
    else:
        cmd = [tool, "ggml", model]
    cmd += [speech, str(threads), "3"] + [f"{s:.2f}" for s in spans]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [float(line.split()[1]) for line in out.splitlines()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(SRC, "build"))
    ap.add_argument("--models", default=None)
    ap.add_argument("--lengths", default="5,20,60")
    ap.add_argument("--engines", default="sherpa-f32,ggml-f16,ggml-q8_0")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "app", "dorrinkale")
    lengths = [float(x) for x in args.lengths.split(",")]
    engines = args.engines.split(",")
    models = os.path.abspath(args.models or os.path.join(build, "bench-models", "sensevoice-full"))
    for tool in (exe, os.path.join(build, "bench", "dictation", "dictation_decode_time")):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build it first")
    ensure_models(models, engines)
    threads = (os.cpu_count() + 1) // 2

    work = tempfile.mkdtemp(prefix="dk-dictfull.", dir="/tmp")
    pulse = os.path.join(work, "pa")
    try:
        out = subprocess.run([os.path.join(SRC, "scripts", "private-pulse.sh"), "start", pulse, "48000", "16000"],
                             check=True, capture_output=True, text=True).stdout
        env = dict(os.environ)
        for line in out.splitlines():
            key, _, value = line.removeprefix("export ").partition("=")
            env[key] = value.strip("'\"")
        data = os.path.join(work, "data")
        env.update(XDG_DATA_HOME=data, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"), RUST_LOG="info", NO_COLOR="1")
        model_dir = os.path.join(data, "zid.avedozidiri", "models")
        os.makedirs(model_dir)
        speech = make_speech(work, max(lengths))
        mic = Microphone(os.path.join(pulse, "mic.fifo"), speech)
        mic.start()

        print(f"{os.cpu_count()} processors, {threads} recogniser threads, use_vad off; load average "
              f"{open('/proc/loadavg').read().split()[0]} (other work shares this machine: timings are noisy)")
        rows = []
        for engine in engines:
            model, client = ENGINES[engine]
            name = f"bench-{engine}{os.path.splitext(model)[1]}"
            os.symlink(os.path.join(models, model), os.path.join(model_dir, name))
            config = {"record_mic": True, "record_system": False, "language": "en", "model_filename": name,
                      "save_audio": False, "use_vad": False, "client_type": client}
            program = Program(exe, env, os.path.join(work, f"{engine}.log"))
            program.send({"cmd": "plugin:event|listen", "args": {"event": "plugin:listener:session-event",
                                                                  "target": {"kind": "Any"}, "handler": 1}})
            program.send({"id": 1, "cmd": "plugin:listener|load_model", "args": {"config": config}})
            _, answer = program.answer(1, 900)
            if not answer.get("ok"):
                sys.exit(f"{engine}: load_model failed: {answer}")
            measured = []
            for i, seconds in enumerate(lengths):
                measured.append(dictate(program, mic, config, f"bench-{engine}-{i}", seconds, 10 + 2 * i))
                time.sleep(1)
            program.quit()
            decodes = reference_decodes(build, engine, models, speech, threads, [m["last_span_s"] for m in measured])
            for seconds, m, decode in zip(lengths, measured, decodes):
                rows.append((engine, seconds, m, decode))

        print(f"{'engine':<11}{'speech':>7}  {'stop->final':>11} {'->inactive':>10}  {'one decode':>17}  "
              f"{'budget':>7}  {'partials':>17} {'mean gap':>9}  {'CPU/audio s':>11}")
        met = 0
        for engine, seconds, m, decode in rows:
            final = m["stop_to_inactive"]
            budget = decode + 200
            verdict = "ok" if m["ok"] and final is not None and final <= budget else "over"
            met += verdict == "ok"
            last = f"{m['stop_to_last_result']:.0f}" if m["stop_to_last_result"] is not None else "-"
            gap = f"{m['mean_gap_ms']:.0f} ms" if m["mean_gap_ms"] is not None else "-"
            print(f"{engine:<11}{seconds:>6.0f}s  {last:>8} ms {final or -1:>7.0f} ms  "
                  f"{decode:>6.0f} ms of {m['last_span_s']:>4.1f} s  {budget:>4.0f} ms  "
                  f"{m['partials']:>4} ({m['partials_per_s']:.1f}/s) {gap:>9}  {m['cpu_per_audio_s']:>9.2f} s  {verdict}")
        print(f"{met} of {len(rows)} within stop -> final <= one decode + 200 ms")
    finally:
        subprocess.run([os.path.join(SRC, "scripts", "private-pulse.sh"), "stop", pulse],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.environ.get("DK_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"kept {work}")


if __name__ == "__main__":
    main()
