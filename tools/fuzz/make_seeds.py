#!/usr/bin/python3
"""Writes the seed inputs of every fuzz target, one folder per target, made here from nothing but the
project's own generators, ffmpeg, minisign and python3-onnx.

usage: make_seeds.py --out DIR [--only NAME ...]
"""
import argparse
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "sensevoice_models"))


def ipc_message():
    def msg(cmd, args=None, **extra):
        m = {"cmd": cmd, "callback": 1, "error": 2}
        if args is not None:
            m["json"] = json.dumps(args)
        m.update(extra)
        return json.dumps(m).encode()

    seeds = [
        msg("plugin:helloworld|ping", {}),
        msg("plugin:helloworld|ping", {"a": [1, 2.5, "x", None, True], "value": {"x": 1, "y": -2}}),
        msg("plugin:event|listen", {"event": "recording:start", "target": {"kind": "Any"}, "handler": 7}),
        msg("plugin:event|emit", {"event": "x", "payload": {"a": "\u00e9"}}),
        msg("plugin:event|emit_to", {"target": {"kind": "WebviewWindow", "label": "main"}, "event": "x"}),
        msg("plugin:path|resolve_directory", {"directory": 14, "path": "dk_config.json"}),
        msg("plugin:window|set_size", {"value": {"Logical": {"width": 800, "height": 600}}}),
        msg("plugin:helloworld|ping", b64="AAEC/w==", headers={"path": "a%20b"}),
        msg("plugin:helloworld|ping", {"options": {"x": 18446744073709551615, "y": -9223372036854775808}}),
        msg("plugin:helloworld|ping", {"a": "__CHANNEL__:12", "value": 1e308, "options": [[], {}]}),
        b"/__invoke__/plugin%3Afs%7Cwrite_text_file\0%7B%22path%22%3A%22a.txt%22%7D\0hello",
        b"# comment\r\nfile:///tmp/a%20b.wav\r\nfile://localhost/tmp/x\r\nhttp://example.com/\r\n",
    ]
    return {"%02d" % i: s for i, s in enumerate(seeds)}


def url():
    seeds = [
        "zoverurevar://open/notification?event_id=42",
        "zoverurevar://open/notification?record=1&event_id=a%2Fb",
        "dorrinkale://localhost/app/new?x=1#frag",
        "https://user:pa%20ss@example.com:8080/a/./b/../c?q=1+2&r=%E2%82%AC#h",
        "http://[::1]:80/%zz",
        "file:///C:/Windows/../x",
        "mailto:someone@example.com?subject=hi",
        "HTTP://EXAMPLE.com\\a\\b",
        "http://192.168.0.257/",
        "http://0x7f.1/",
        "zoverurevar:/a/../../b",
        "web+demo:/.//not-a-host/",
        '["zoverurevar://a/notification?event_id=1", "zoverurevar://b/x"]',
        "a=1&b=%41%4&c=+&&=x&%FF=%C3%28",
    ]
    return {"%02d" % i: s.encode() for i, s in enumerate(seeds)}


def media_request():
    token = "0123456789abcdef0123456789abcdef"

    def req(target, *headers, method="GET", version="HTTP/1.1", host="127.0.0.1:4000"):
        lines = ["%s %s %s" % (method, target, version), "Host: " + host] + list(headers)
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    path = "/" + token + "/%2Fhome%2Fme%2F.local%2Fshare%2Fzid.avedozidiri%2Frecordings%2Fa%20b.wav"
    seeds = [
        req(path, "Range: bytes=0-1023"),
        req(path, "Range: bytes=-500", "Connection: keep-alive, Close"),
        req(path, "Range: bytes=100-", method="HEAD", version="HTTP/1.0"),
        req(path, "Range: bytes=5-1,7-9", "Content-Length: 0"),
        req(path, "Range: bytes=18446744073709551615-"),
        req(path, host="localhost:4000"),
        req("/" + token[:-1] + "0/%2Fetc%2Fpasswd"),
        req(path + "?x=1", "Transfer-Encoding: chunked"),
        req("/" + token + "/%2Fa%00b", method="POST"),
        b"GET / HTTP/1.1\r\n Folded: x\r\n\r\n",
    ]
    return {"%02d" % i: s for i, s in enumerate(seeds)}


def wav_header(data_bytes):
    # Stereo 48 kHz 24-bit WAVE_FORMAT_EXTENSIBLE, as the recorder writes it.
    fmt = struct.pack("<HHIIHHHHIH14s", 0xFFFE, 2, 48000, 48000 * 6, 6, 24, 22, 24, 3, 1,
                      bytes.fromhex("000000001000800000aa00389b71"))
    return (b"RIFF" + struct.pack("<I", 60 + data_bytes) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"data" + struct.pack("<I", data_bytes))


def wav_append():
    frames = bytes(range(36))
    return {
        "empty-recording": wav_header(0),
        "unfinalised": wav_header(0) + frames,
        "finalised": wav_header(len(frames)) + frames,
        "partial-frame": wav_header(0) + frames + b"\x01\x02\x03",
        "other-format": b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16)
        + b"data" + struct.pack("<I", 0),
    }


def onnx_check():
    import onnx
    from onnx import TensorProto, helper

    def model(meta):
        node = helper.make_node("Identity", ["x"], ["y"])
        graph = helper.make_graph([node], "g", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])],
                                  [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])])
        m = helper.make_model(graph)
        for k, v in meta.items():
            p = m.metadata_props.add()
            p.key, p.value = k, v
        return m.SerializeToString()

    meta = {k: "1" for k in ["vocab_size", "lfr_window_size", "lfr_window_shift", "normalize_samples", "with_itn",
                             "without_itn", "lang_auto", "lang_zh", "lang_en", "lang_ja", "lang_ko", "lang_yue"]}
    meta["vocab_size"] = "600"
    meta["blank_id"] = "0"
    meta["neg_mean"] = ",".join(["0.5"] * 80)
    meta["inv_stddev"] = ",".join(["1.5"] * 80)
    short = dict(meta, inv_stddev="1,2,3")
    return {"sensevoice": model(meta), "short-stats": model(short), "no-metadata": model({}),
            "negative": model(dict(meta, lang_en="-3"))}


def gguf(tmp):
    import numpy as np
    from gguf_file import GGML_F16, GGML_F32, GGUFWriter

    out = {}
    g = GGUFWriter()
    g.add_string("general.architecture", "SenseVoiceSmall")
    for key, value in [("frontend.sample_rate", 16000), ("frontend.num_mels", 80), ("frontend.lfr_m", 7),
                       ("frontend.lfr_n", 6), ("encoder.output_size", 8), ("encoder.attention_heads", 2),
                       ("encoder.linear_units", 16), ("encoder.num_blocks", 2), ("encoder.tp_blocks", 1),
                       ("encoder.kernel_size", 11), ("tokenizer.vocab_size", 3)]:
        g.add_int32(key, value)
    g.add_string_array("tokenizer.ggml.tokens", ["<blank>", "<unk>", "a"])
    g.add_tensor("ctc.ctc_lo.weight", np.ones((3, 8), np.float32), GGML_F32)
    g.add_tensor("encoder.after_norm.weight", np.ones((8,), np.float32), GGML_F16)
    path = os.path.join(tmp, "small.gguf")
    g.write(path)
    out["small"] = open(path, "rb").read()
    # The first value's type replaced by one GGUF does not have.
    key = b"general.architecture"
    at = 24 + 8 + len(key)
    out["unknown-type"] = out["small"][:at] + struct.pack("<I", 0x61726765) + out["small"][at + 4:]
    # The tiny model of the engine's tests (needs the Silero VAD file that setup extracts).
    silero = os.path.join(ROOT, ".deps", "silero_vad_v5.onnx")
    if os.path.exists(silero):
        d = os.path.join(tmp, "tiny")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "sensevoice_models", "make_models.py"), "--out", d,
                        "--silero", silero, "--width", "64", "--ffn", "128", "--blocks", "2", "--tp-blocks", "1",
                        "--vocab", "600", "--no-onnx"], check=True, stdout=subprocess.DEVNULL)
        for name in os.listdir(d):
            if name.endswith(".gguf"):
                out["tiny"] = open(os.path.join(d, name), "rb").read()
    return out


def update_manifest(tmp):
    key = os.path.join(tmp, "key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", key + ".pub", "-s", key + ".sec"], check=True,
                   stdout=subprocess.DEVNULL)
    package = os.path.join(tmp, "pkg.tar.gz")
    with open(package, "wb") as f:
        f.write(b"package bytes")
    subprocess.run(["minisign", "-S", "-s", key + ".sec", "-m", package, "-t", "version 1.5.0"], check=True,
                   stdout=subprocess.DEVNULL)
    signature = base64.b64encode(open(package + ".minisig", "rb").read()).decode()
    public = base64.b64encode(open(key + ".pub", "rb").read()).decode()
    platforms = {"version": "v1.5.0", "notes": "Fixes", "pub_date": "2024-05-01T10:00:00.500+02:00",
                 "platforms": {"linux-x86_64": {"url": "https://updates.example/pkg.tar.gz", "signature": signature}}}
    flat = {"version": "2.0.0-beta.1+build.5", "url": "https://u.example/p", "signature": signature}
    return {
        "platforms": json.dumps(platforms).encode(),
        "flat": json.dumps(flat).encode(),
        "other-platform": json.dumps({"version": "1.0.0", "platforms": {"darwin-aarch64": {}}}).encode(),
        "signature": signature.encode(),
        "public-key": public.encode(),
        "version": b"1.4.4-rc.1.2+x.y",
        "date": b"2024-02-29T23:59:60.123000Z",
        "endpoint": b"https://u.example/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D",
    }


def data_files():
    recordings = [{"id": "a1", "text": "hello \u00e9", "duration": 1.5, "created_at": 1700000000000}]
    state = {"main": {"width": 1100, "height": 700, "x": -20, "y": 40, "prev_x": 0, "prev_y": 0, "maximized": False,
                      "visible": True, "decorated": True, "fullscreen": False},
             "indicator": {"width": 4294967296, "height": "x"}}
    wav = (b"RIFF" + struct.pack("<I", 40) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16)
           + b"data" + struct.pack("<I", 4) + b"\x01\x02\x03\x04")
    return {
        "recordings": b'{"baseDir":14}\n' + json.dumps(recordings, indent=2).encode(),
        "config": b'undefined\n' + json.dumps({"lang": "\u65e5\u672c\u8a9e", "save_audio": True}).encode(),
        "append": b'{"append":true,"create":true,"mode":420}\n[]',
        "create-new": b'{"createNew":true}\n{}',
        "window-state": b"\n" + json.dumps(state).encode(),
        "recording-wav": b"\n" + wav,
    }


def http_response():
    def resp(split, text):
        return bytes([split]) + text

    return {
        "length": resp(128, b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}"),
        "sse": resp(60, b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                        b"b\r\ndata: one\n\n\r\n12\r\nevent: x\ndata: {}\n\n\r\n0\r\n\r\n"),
        "until-close": resp(200, b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ndata: [DONE]\n\n"),
        "no-content": resp(0, b"HTTP/1.1 204 No Content\r\n\r\n"),
        "continue": resp(30, b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-A: \xff\xfe\r\nContent-Length: 2\r\n\r\nok"),
        "redirect": resp(255, b"HTTP/1.1 302 Found\r\nLocation: /elsewhere?a=%20\r\nContent-Length: 0\r\n\r\n"),
        "gzip": resp(90, b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00"),
        "error": resp(255, b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nerror"),
    }


def media(tmp):
    # The first byte picks the extension the file gets (the media fuzzer's table).
    extensions = [".wav", ".mp3", ".flac", ".ogg", ".m4a", ".mkv", ".webm", ".aac", ".bin"]
    made = [
        ("s16.wav", ["-c:a", "pcm_s16le"]), ("f32.wav", ["-c:a", "pcm_f32le"]), ("alaw.wav", ["-c:a", "pcm_alaw"]),
        ("mulaw.wav", ["-c:a", "pcm_mulaw"]), ("u8.wav", ["-c:a", "pcm_u8"]), ("adpcm-ms.wav", ["-c:a", "adpcm_ms"]),
        ("adpcm-ima.wav", ["-c:a", "adpcm_ima_wav"]), ("a.mp3", ["-c:a", "libmp3lame", "-b:a", "32k"]),
        ("a.flac", ["-c:a", "flac"]), ("a.ogg", ["-c:a", "libvorbis", "-q:a", "0"]),
        ("a.m4a", ["-c:a", "aac", "-b:a", "24k"]), ("a.mkv", ["-c:a", "pcm_s24le"]),
        ("a.webm", ["-c:a", "libvorbis", "-q:a", "0"]), ("a.aac", ["-c:a", "aac", "-b:a", "24k"]),
    ]
    out = {}
    for name, codec in made:
        path = os.path.join(tmp, name)
        ext = "." + name.rsplit(".", 1)[1]
        r = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=8000:duration=0.15", "-ac", "1"] + codec + [path],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode == 0:
            out[name] = bytes([extensions.index(ext)]) + open(path, "rb").read()
    return out


GENERATORS = {
    "ipc_message": lambda tmp: ipc_message(),
    "media_request": lambda tmp: media_request(),
    "url": lambda tmp: url(),
    "wav_append": lambda tmp: wav_append(),
    "wav_duration": lambda tmp: {**wav_append(), "pcm16": data_files()["recording-wav"][1:]},
    "onnx_check": lambda tmp: onnx_check(),
    "gguf": gguf,
    "update_manifest": update_manifest,
    "data_files": lambda tmp: data_files(),
    "http_response": lambda tmp: http_response(),
    "media": media,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True)
    ap.add_argument("--only", nargs="*")
    args = ap.parse_args()
    for name, make in GENERATORS.items():
        if args.only and name not in args.only:
            continue
        folder = os.path.join(args.out, name)
        with tempfile.TemporaryDirectory() as tmp:
            seeds = make(tmp)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for seed, data in seeds.items():
            with open(os.path.join(folder, seed), "wb") as f:
                f.write(data)
        print("%s: %d seeds" % (name, len(seeds)))


if __name__ == "__main__":
    main()
