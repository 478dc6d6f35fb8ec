"""Drives the program's headless host through many dictations and queued file transcriptions and
reports its resident memory and open descriptors. Started by bench/soak/run.sh, which provides the
private sound server, the models and the speech; see there."""
import json
import os
import subprocess
import sys
import threading
import time

exe, work, dictations, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
speech = open(f"{work}/speech.raw", "rb").read()
appdata = os.path.join(os.environ["XDG_DATA_HOME"], "zid.avedozidiri")


class Program:
    def __init__(self):
        self.proc = subprocess.Popen([exe, "--headless", "--ipc-stdio"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=open(f"{work}/program.log", "wb"),
                                     env=dict(os.environ, RUST_LOG="warn", NO_COLOR="1"))
        self.cond = threading.Condition()
        self.counts = {}
        self.answers = {}
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.proc.stdout:
            line = json.loads(raw)
            with self.cond:
                if line["type"] == "answer" and "id" in line:
                    self.answers[line["id"]] = line
                elif line["type"] == "event":
                    payload = line.get("payload") or {}
                    key = payload.get("type") or next(iter(payload), "?")
                    self.counts[key] = self.counts.get(key, 0) + 1
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def send(self, msg):
        self.proc.stdin.write((json.dumps(msg) + "\n").encode())
        self.proc.stdin.flush()

    def wait(self, test, what, seconds=120):
        with self.cond:
            if not self.cond.wait_for(lambda: test() or self.proc.poll() is not None, seconds) or not test():
                sys.exit(f"soak: no {what} (the program {'ended' if self.proc.poll() is not None else 'is stuck'})")

    def answer(self, n, seconds=120):
        self.wait(lambda: n in self.answers, f"answer {n}", seconds)
        a = self.answers.pop(n)
        if not a["ok"]:
            sys.exit(f"soak: command {n} failed: {a.get('error')}")
        return a

    def count(self, key):
        with self.cond:
            return self.counts.get(key, 0)

    def figures(self):
        pid = self.proc.pid
        rss = next(int(l.split()[1]) for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS:"))
        return rss, len(os.listdir(f"/proc/{pid}/fd")), mappings(pid)


class Microphone:
    """Real-time silence into the pipe source, and the speech at once whenever asked."""

    def __init__(self):
        self.fifo = open(f"{work}/pa/mic.fifo", "wb", buffering=0)
        self.lock = threading.Lock()
        threading.Thread(target=self.silence, daemon=True).start()

    def silence(self):
        while True:
            with self.lock:
                self.fifo.write(bytes(3200))
            time.sleep(0.1)

    def speak(self):
        with self.lock:
            self.fifo.write(speech)


def mic_streams():
    out = subprocess.run(["pactl", "list", "short", "source-outputs"], capture_output=True, text=True).stdout
    return len(out.splitlines())


def wait_streams(n):
    for _ in range(600):
        if mic_streams() >= n:
            return
        time.sleep(0.02)
    sys.exit("soak: the session's microphone streams never connected")


def mappings(pid):
    """Resident kB by kind of mapping, so growth can be put down to the main heap, malloc's thread
    arenas (64 MB-aligned anonymous heaps), thread stacks, other anonymous memory or files."""
    kinds = {}
    kind = None
    for line in open(f"/proc/{pid}/smaps"):
        head = line.split()
        if "-" in head[0] and not head[0].endswith(":"):
            start, end = (int(x, 16) for x in head[0].split("-"))
            name = head[5] if len(head) > 5 else ""
            if name == "[heap]":
                kind = "heap"
            elif name.startswith("["):
                kind = "other"
            elif name:
                kind = "files"
            elif start % (64 << 20) == 0:
                kind = "arenas"
            elif end - start in ((8 << 20), (8 << 20) + 4096):
                kind = "stacks"
            else:
                kind = "anonymous"
        elif head[0] == "Rss:":
            kinds[kind] = kinds.get(kind, 0) + int(head[1])
    return kinds


def report(what, first, last, n_first, n_last):
    growth = (last[0] - first[0]) / 1024
    print(f"{what}: after {n_first}: RSS {first[0] / 1024:.1f} MB, {first[1]} descriptors; "
          f"after {n_last}: RSS {last[0] / 1024:.1f} MB, {last[1]} descriptors; "
          f"growth {growth:+.2f} MB, {last[1] - first[1]:+d} descriptors")
    print("  growth by mapping: " + ", ".join(
        f"{k} {(last[2].get(k, 0) - first[2].get(k, 0)) / 1024:+.2f} MB"
        for k in ("heap", "arenas", "stacks", "anonymous", "files", "other")))
    return growth, last[1] - first[1]


program = Program()
mic = Microphone()
program.send({"cmd": "plugin:event|listen", "args": {"event": "plugin:listener:session-event",
                                                      "target": {"kind": "Any"}, "handler": 1}})
program.send({"cmd": "plugin:event|listen", "args": {"event": "plugin:transcriber:transcription-event",
                                                      "target": {"kind": "Any"}, "handler": 2}})
config = {"record_mic": True, "record_system": False, "language": "en", "model_filename": "test.onnx",
          "save_audio": True, "use_vad": True, "client_type": "sense_voice_sherpa"}
marks = {}
mark_at = min(50, dictations)
started = time.monotonic()
for i in range(1, dictations + 1):
    session = f"4b1d8a5e-0000-4000-8000-{i:012d}"
    results = program.count("recognition_result")
    program.send({"id": 2 * i, "cmd": "plugin:listener|start_session",
                  "args": {"sessionId": session, "config": config}})
    program.answer(2 * i)
    wait_streams(2)
    mic.speak()
    program.wait(lambda: program.count("recognition_result") > results, f"recognition in dictation {i}")
    program.send({"id": 2 * i + 1, "cmd": "plugin:listener|stop_session", "args": {}})
    program.answer(2 * i + 1)
    program.wait(lambda: program.count("inactive") >= i, f"the end of dictation {i}")
    os.remove(f"{appdata}/recordings/{session}.wav")  # a soak's worth of recordings would fill /tmp
    if i in (mark_at, dictations):
        marks[i] = program.figures()
    if i % 50 == 0:
        print(f"  {i} dictations, {time.monotonic() - started:.0f} s", flush=True)
dict_growth, dict_fds = report("dictations", marks[mark_at], marks[dictations], mark_at, dictations)

# The file queue: every transcription asked at once; the transcriber takes them one after another.
base = 10_000
started = time.monotonic()
for k in range(files):
    program.send({"id": base + k, "cmd": "plugin:transcriber|transcribe",
                  "args": {"id": f"file-{k}", "filePath": f"{work}/file.wav",
                           "options": {"lang": "en", "model_filename": "test.onnx",
                                       "client_type": "sense_voice_sherpa"}}})
file_marks = {}
file_mark_at = min(50, files)
for k in range(files):
    a = program.answer(base + k, 600)
    if not a["json"]["text"].startswith("hello"):
        sys.exit(f"soak: transcription {k} said {a['json']['text']!r}")
    if k + 1 in (file_mark_at, files):
        file_marks[k + 1] = program.figures()
print(f"  {files} file transcriptions, {time.monotonic() - started:.0f} s")
report("file transcriptions", file_marks[file_mark_at], file_marks[files], file_mark_at, files)
program.proc.stdin.close()
program.proc.wait(60)
ok = dict_growth < 5 and dict_fds <= 0
print(f"target (dictations {mark_at}→{dictations}): RSS growth < 5 MB and no descriptor growth: "
      f"{'met' if ok else 'MISSED'}")
sys.exit(0 if ok else 1)
