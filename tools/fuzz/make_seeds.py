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
        msg("plugin:helloworld|ping", {"a": 1}).replace(b'"{\\"a\\": 1}"', b'"' + b"[" * 600 + b"]" * 600 + b'"'),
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


def scope():
    # A pattern, a newline, then a URL or a path (relative ones are taken below the fuzzer's tree,
    # whose data folder is data/zid.avedozidiri with models/, .hidden/, out -> ../outside and
    # models/up -> ../..).
    data = "data/zid.avedozidiri"
    seeds = [
        "http://localhost:*\nhttp://localhost:8080/a?b#c",
        "http://localhost:*\nhttp://localhost.evil.example/",
        "https://**\nhttps://user:pw@[::1]:443/x",
        "https://*.example.com/api/*\nhttps://a.b.example.com/api/v1?q",
        "mailto:*\nmailto:someone@example.com",
        "http://127.0.0.1:5173/*\nHTTP://127.0.0.1:5173/%2e%2e/",
        "$APPDATA/**\n" + data + "/models/a.bin",
        "$APPDATA/**\n" + data + "/out/secret",
        "$APPDATA/**\n" + data + "/models/up/outside/secret",
        "$APPDATA/*\n" + data + "/.hidden/x",
        "$APPDATA/.hidden/**\n" + data + "/.hidden/../.hidden/x",
        "**\n" + data + "/loop/x",
        "$HOME/*.json\n/../../" + data + "/../../home/a.json",
        "/**/**/**/**/*\n" + "/".join(["a"] * 40),
        # Took minutes while each "**" tried every depth anew.
        "/**/**/**/**/**/**/*x\n/" + "/".join(["a"] * 60),
        "$APPDATA/models/?.bin\n" + data + "/models/./a.bin/",
    ]
    return {"%02d" % i: t.encode() for i, t in enumerate(seeds)}


def instance_message():
    seeds = [
        {"args": ["/usr/bin/dorrinkale", "zoverurevar://open/notification?event_id=1"], "cwd": "/home/me"},
        {"args": [], "cwd": ""},
        {"args": ["a", "\u00e9\u65e5", "\\u0000"], "cwd": "/", "extra": {"x": [1, 2]}},
        {"args": "not a list", "cwd": "/"},
        {"args": ["a", 1], "cwd": "/"},
        {"cwd": "/"},
    ]
    out = {"%02d" % i: json.dumps(m).encode() for i, m in enumerate(seeds)}
    out["deep"] = b'{"args": [], "cwd": "/", "x": ' + b"[" * 600 + b"]" * 600 + b"}"
    out["twice"] = b'{"args": ["a"], "cwd": "/", "cwd": "/tmp"}'
    out["garbage"] = b"\x00\xff{"
    return out


def update_package(tmp):
    import gzip
    import io
    import tarfile

    def tar(entries, compress=True):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as t:
            for name, kind, value in entries:
                info = tarfile.TarInfo(name)
                info.mtime = 1700000000
                if kind == "dir":
                    info.type, info.mode = tarfile.DIRTYPE, 0o755
                    t.addfile(info)
                elif kind == "link":
                    info.type, info.linkname = tarfile.SYMTYPE, value
                    t.addfile(info)
                elif kind == "hard":
                    info.type, info.linkname = tarfile.LNKTYPE, value
                    t.addfile(info)
                elif kind == "fifo":
                    info.type = tarfile.FIFOTYPE
                    t.addfile(info)
                else:
                    info.size, info.mode = len(value), (0o755 if kind == "exe" else 0o644)
                    t.addfile(info, io.BytesIO(value))
        raw = buffer.getvalue()
        return gzip.compress(raw, mtime=0) if compress else raw

    good = [("pkg", "dir", None), ("pkg/dorrinkale", "exe", b"#!/bin/sh\n"), ("pkg/VERSION", "file", b"1.5.0\n"),
            ("pkg/lib", "dir", None), ("pkg/lib/libx.so", "file", b"\x7fELF"), ("pkg/lib/libx.so.1", "link", "libx.so")]
    return {
        "good": tar(good),
        "plain-tar": tar(good, compress=False),
        "old-version": tar([("pkg/dorrinkale", "exe", b"x"), ("pkg/VERSION", "file", b"1.4.0")]),
        "dotdot": tar(good + [("pkg/../escape", "file", b"x")]),
        "absolute": tar(good + [("/tmp/escape", "file", b"x")]),
        "link-out": tar(good + [("pkg/lib/out", "link", "../../x")]),
        "link-chain": tar(good + [("pkg/d", "dir", None), ("pkg/d/l", "link", ".."), ("pkg/x", "link", "d/l/..")]),
        "through-link": tar(good + [("pkg/lib/up", "link", "."), ("pkg/lib/up/y", "file", b"y")]),
        "hardlink": tar(good + [("pkg/h", "hard", "pkg/VERSION")]),
        "fifo": tar(good + [("pkg/f", "fifo", None)]),
        "two-tops": tar(good + [("other/x", "file", b"x")]),
        "empty": tar([]),
    }


def download():
    def resp(split, text):
        return bytes([split]) + text

    return {
        "length": resp(40, b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"),
        "chunked": resp(70, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"),
        "short": resp(20, b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this"),
        "until-close": resp(255, b"HTTP/1.0 200 OK\r\n\r\n" + bytes(range(256))),
        "huge-length": resp(10, b"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nx"),
        "redirect": resp(255, b"HTTP/1.1 301 Moved\r\nLocation: https://elsewhere.example/m.bin\r\n\r\n"),
        "not-found": resp(255, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
        "gzip": resp(90, b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00"),
    }


def location():
    def resp(split, body, status=b"200 OK"):
        return bytes([split]) + b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body

    return {
        "cn": resp(50, b'{"code":0,"data":{"country":"CN","ip":"1.2.3.4"}}'),
        "other": resp(255, b'{"data":{"country":"DE"}}'),
        "no-country": resp(10, b'{"data":{}}'),
        "not-json": resp(0, b"<html>"),
        "error": resp(255, b"{}", b"502 Bad Gateway"),
        "deep": resp(255, b'{"data":' + b"[" * 2000 + b"]" * 2000 + b"}"),
    }


def decrypt_string():
    # One byte n, n bytes of pass phrase (255: the build's default), then the text.
    def seed(secret, text):
        if secret is None:
            return b"\xff" + text
        return bytes([len(secret)]) + secret + text

    record = base64.b64encode(bytes(range(12)) + b"ciphertext" + bytes(16))
    return {
        "default": seed(None, record),
        "secret": seed(b"s3cret", record),
        "empty-secret": seed(b"", record),
        "short": seed(None, b"QUJD"),
        "bad-symbol": seed(None, b"QU!D" * 10),
        "bad-padding": seed(None, b"QUJDRA=" + b"A" * 40),
        "plain": seed(b"k", "hello \u00e9".encode()),
    }


def plugin_commands():
    # "<plugin>|<command>", a newline, then the arguments as JSON. The fuzzer's tree puts the data
    # folder at <tree>/root/data/zid.avedozidiri; these use the $APPDATA base directory (14).
    def cmd(name, args):
        return (name + "\n" + json.dumps(args)).encode()

    data = {"baseDir": 14}
    config = {"record_mic": True, "record_system": False, "language": "auto", "keywords": ["a"],
              "model_filename": "model.gguf", "save_audio": False, "use_vad": True, "client_type": "sense_voice_cpp"}
    seeds = [
        cmd("fs|exists", {"path": "dk_config.json", "options": data}),
        cmd("fs|read_text_file", {"path": "dk_config.json", "options": data}),
        cmd("fs|read_text_file_lines", {"path": "dk_config.json", "options": data}),
        cmd("fs|read_text_file_lines_next", {"rid": 1}),
        cmd("fs|mkdir", {"path": "a/b", "options": {"baseDir": 14, "recursive": True, "mode": 493}}),
        cmd("fs|read_dir", {"path": "/", "options": None}),
        cmd("fs|remove", {"path": "models", "options": {"baseDir": 14, "recursive": True}}),
        cmd("fs|stat", {"path": "../../outside/keep", "options": data}),
        cmd("fs|lstat", {"path": "models/model.gguf", "options": data}),
        cmd("fs|size", {"path": "models", "options": data}),
        cmd("fs|open", {"path": "x.txt", "options": {"baseDir": 14, "write": True, "create": True, "append": True}}),
        cmd("fs|write", {"rid": 1, "data": [104, 105, 256, -1]}),
        cmd("fs|fstat", {"rid": 1}),
        cmd("resources|close", {"rid": 1}),
        cmd("opener|open_url", {"url": "https://example.com/a b", "with": None}),
        cmd("opener|open_path", {"path": "/tmp/x", "with": "firefox"}),
        cmd("opener|reveal_item_in_dir", {"paths": ["/", "relative", "/a\u0000b"]}),
        cmd("http|fetch", {"clientConfig": {"method": "POST", "url": "http://127.0.0.1:9/x", "headers": [["a", "b"]],
                                            "data": [1, 2, 3], "maxRedirections": 3, "connectTimeout": 1000}}),
        cmd("http|fetch", {"clientConfig": {"method": "GET", "url": "https://example.com/", "headers": [],
                                            "data": None, "proxy": {"all": "http://x"}}}),
        cmd("http|fetch_send", {"rid": 1}),
        cmd("http|fetch_read_body", {"rid": 2}),
        cmd("http|fetch_cancel", {"rid": 1}),
        cmd("misc|encrypt_string", {"plaintext": "hello", "secret": None}),
        cmd("misc|decrypt_string", {"encrypted": "QUJD", "secret": "s"}),
        cmd("misc|get_wav_duration", {"wavPath": "/nonexistent.wav"}),
        cmd("misc|download_file", {"url": "http://127.0.0.1:9/m.bin", "filePath": "/tmp/../m.bin",
                                   "headers": {"Authorization": "x\r\ny"}, "onProgress": "__CHANNEL__:3"}),
        cmd("misc|play_sound_effect", {"soundType": "Start"}),
        cmd("listener|load_model", {"config": config}),
        cmd("listener|start_session", {"sessionId": "s1", "config": dict(config, model_filename="../../../x")}),
        cmd("listener|pause_session", {}),
        cmd("listener|stop_session", {}),
        cmd("transcriber|transcribe", {"id": "t1", "filePath": "/nonexistent.wav",
                                       "options": {"lang": "en", "model_filename": "model.gguf", "client_type": None}}),
        cmd("transcriber|transcribe", {"id": "t1", "filePath": "a", "options": {"lang": "en", "lang": "zh",
                                                                                "model_filename": "../x.onnx"}}),
        cmd("transcriber|cancel_transcription", {"id": "t1"}),
        b"fs|exists\n" + b'{"path": ' + b"[" * 600 + b"]" * 600 + b"}",
    ]
    return {"%02d" % i: s for i, s in enumerate(seeds)}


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
    "scope": lambda tmp: scope(),
    "instance_message": lambda tmp: instance_message(),
    "update_package": update_package,
    "download": lambda tmp: download(),
    "location": lambda tmp: location(),
    "decrypt_string": lambda tmp: decrypt_string(),
    "plugin_commands": lambda tmp: plugin_commands(),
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
