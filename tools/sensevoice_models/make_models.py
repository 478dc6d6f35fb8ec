#!/usr/bin/python3
"""Writes one set of random SenseVoice-Small weights twice: as the ONNX model sherpa-onnx loads
(model.onnx + tokens.txt) and as the GGUF file our ggml engine loads (model.gguf), the latter with
the Silero VAD v5 weights taken from its ONNX file.

The CTC projection only reaches a few tokens and is scaled up, so that the best token of a frame
wins by a wide margin and both engines agree on the token sequence despite rounding differences.
"""

import argparse
import os
import re
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gguf_file import GGML_F16, GGML_F32, GGML_Q4_0, GGML_Q4_K, GGML_Q8_0, GGUFWriter, dequantize  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FEAT = 560
FSMN_KERNEL = 11
LANGUAGES = {"auto": 0, "zh": 3, "en": 4, "yue": 7, "ja": 11, "ko": 12, "nospeech": 13}
WITH_ITN, WITHOUT_ITN = 14, 15
# Quantized file types: the matrices' ggml type and the file's general.file_type.
QUANTIZED = {"q8_0": GGML_Q8_0, "q4_0": GGML_Q4_0, "q4_k": GGML_Q4_K}
FILE_TYPES = {"q8_0": 7, "q4_0": 2, "q4_k": 12}
BLOCKS = {GGML_Q8_0: 32, GGML_Q4_0: 32, GGML_Q4_K: 256}
# Tag pieces at their ids in the real vocabulary (used when the vocabulary is that large).
TAGS = {24884: "<|zh|>", 24885: "<|en|>", 24888: "<|yue|>", 24892: "<|ja|>", 24896: "<|ko|>",
        24992: "<|nospeech|>", 25001: "<|HAPPY|>", 25002: "<|SAD|>", 25003: "<|ANGRY|>",
        25004: "<|NEUTRAL|>", 25009: "<|EMO_UNKNOWN|>", 25016: "<|withitn|>", 25017: "<|woitn|>"}


def cmvn_vectors():
    def read(name):
        text = open(os.path.join(ROOT, "libs", "sensevoice-ggml", name), encoding="utf-8").read()
        text = re.sub(r"//[^\n]*", "", text)
        values = [float(v) for v in text.replace("\n", " ").split(",") if v.strip()]
        assert len(values) == 80, name
        return np.tile(np.array(values, dtype=np.float32), 7)
    return read("cmvn_shift.inc"), read("cmvn_scale.inc")


def vocabulary(size):
    letters = "abcdefghijklmnopqrstuvwxyz"
    cjk = "你好世界语音识别模型测试中文日本韩国"
    pieces = ["<blank>", "<s>", "</s>"]
    i = 0
    while len(pieces) < size:
        idx = len(pieces)
        if idx in TAGS:
            pieces.append(TAGS[idx])
            continue
        n, word = i, ""
        while True:
            word = letters[n % 26] + word
            n = n // 26 - 1
            if n < 0:
                break
        if i % 7 == 3:
            word = cjk[i % len(cjk)] + word
        pieces.append(("\u2581" + word) if i % 3 else word)
        i += 1
    assert len(set(pieces)) == len(pieces)
    return pieces


class Weights:
    """Random weights in PyTorch layout, rounded where the GGUF stores half precision."""

    def __init__(self, args):
        self.rng = np.random.default_rng(args.seed)
        self.ftype = args.ftype
        self.tensors = {}  # name -> (array, ggml type)

    def add(self, name, array, ggml_type):
        array = array.astype(np.float32)
        if ggml_type == GGML_F16:
            array = array.astype(np.float16).astype(np.float32)
        elif ggml_type in QUANTIZED.values():
            array = dequantize(array, ggml_type)
        self.tensors[name] = (array, ggml_type)
        return array

    def matrix(self, name, rows, cols, std=None, quantize=True):
        """A 2-D weight; quantized files quantize it like the published quantizer (rows of whole blocks)."""
        std = std if std is not None else 1.0 / np.sqrt(cols)
        ggml_type = {"f32": GGML_F32, "f16": GGML_F16}.get(self.ftype, GGML_F32)
        if self.ftype in QUANTIZED:
            ggml_type = QUANTIZED[self.ftype]
            ggml_type = ggml_type if quantize and cols % BLOCKS[ggml_type] == 0 else GGML_F32
        return self.add(name, self.rng.normal(0.0, std, (rows, cols)), ggml_type)

    def vector(self, name, size, mean=0.0, std=0.02):
        return self.add(name, mean + self.rng.normal(0.0, std, size), GGML_F32)


def make_weights(args):
    w = Weights(args)
    d, ff = args.width, args.ffn
    w.matrix("embed.weight", 16, FEAT, std=1.0, quantize=False)
    blocks = ["encoder.encoders0.0"] + ["encoder.encoders.%d" % i for i in range(args.blocks - 1)]
    blocks += ["encoder.tp_encoders.%d" % i for i in range(args.tp_blocks)]
    for p in blocks:
        d_in = FEAT if p.endswith("encoders0.0") else d
        w.vector(p + ".norm1.weight", d_in, 1.0, 0.1)
        w.vector(p + ".norm1.bias", d_in, 0.0, 0.1)
        for lin in ("linear_q", "linear_k", "linear_v"):
            w.matrix("%s.self_attn.%s.weight" % (p, lin), d, d_in)
            w.vector("%s.self_attn.%s.bias" % (p, lin), d)
        w.matrix(p + ".self_attn.linear_out.weight", d, d)
        w.vector(p + ".self_attn.linear_out.bias", d)
        w.add(p + ".self_attn.fsmn_block.weight", w.rng.normal(0.0, 0.1, (d, 1, FSMN_KERNEL)), GGML_F16)
        w.matrix(p + ".feed_forward.w_1.weight", ff, d)
        w.vector(p + ".feed_forward.w_1.bias", ff)
        w.matrix(p + ".feed_forward.w_2.weight", d, ff)
        w.vector(p + ".feed_forward.w_2.bias", d)
        w.vector(p + ".norm2.weight", d, 1.0, 0.1)
        w.vector(p + ".norm2.bias", d, 0.0, 0.1)
    for n in ("after_norm", "tp_norm"):
        w.vector("encoder.%s.weight" % n, d, 1.0, 0.1)
        w.vector("encoder.%s.bias" % n, d, 0.0, 0.1)

    # Only a few tokens (blank among them) can win a frame; their rows are scaled up and every other
    # token sits far below them.
    active = np.concatenate([[0], w.rng.choice(np.arange(3, args.vocab), args.active_tokens, replace=False)])
    ctc = np.zeros((args.vocab, d))
    ctc[active] = w.rng.normal(0.0, args.ctc_scale / np.sqrt(d), (len(active), d))
    bias = np.full(args.vocab, -1000.0)
    bias[active] = 0.0
    w.add("ctc.ctc_lo.weight", ctc, GGML_F16 if w.ftype == "f16" else GGML_F32)
    w.add("ctc.ctc_lo.bias", bias, GGML_F32)
    return w, blocks


def silero_tensors(path):
    """The 16 kHz branch's weights of the Silero VAD v5 ONNX file, under the GGUF names."""
    model = onnx.load(path)
    branch = next(n for n in model.graph.node if n.op_type == "If")
    then = next(a.g for a in branch.attribute if a.name == "then_branch")
    found = {}
    for node in then.node:
        if node.op_type != "Constant":
            continue
        name = node.output[0].split("Inline_0__", 1)[-1]
        if "/" in name:
            continue
        found[name] = numpy_helper.to_array(node.attribute[0].t).astype(np.float32)
    out = []
    names = ["stft.forward_basis_buffer"]
    for i in range(4):
        names += ["encoder.%d.reparam_conv.weight" % i, "encoder.%d.reparam_conv.bias" % i]
    names += ["decoder.rnn.weight_ih", "decoder.rnn.weight_hh", "decoder.rnn.bias_ih", "decoder.rnn.bias_hh",
              "decoder.decoder.2.weight", "decoder.decoder.2.bias"]
    for name in names:
        array = found[name]
        half = array.ndim == 3  # the STFT basis and the convolution kernels are stored as F16
        gguf_name = "_model." + name + (".weight" if name == "stft.forward_basis_buffer" else "")
        out.append((gguf_name, array, GGML_F16 if half else GGML_F32))
    return out


def write_gguf(path, args, w, pieces, silero):
    g = GGUFWriter()
    g.add_string("general.architecture", "SenseVoiceSmall")
    g.add_int32("frontend.sample_rate", 16000)
    g.add_string("frontend.window", "hamming")
    g.add_int32("frontend.num_mels", 80)
    g.add_int32("frontend.frame_length", 25)
    g.add_int32("frontend.frame_shift", 10)
    g.add_int32("frontend.lfr_m", 7)
    g.add_int32("frontend.lfr_n", 6)
    g.add_int32("encoder.output_size", args.width)
    g.add_int32("encoder.attention_heads", args.heads)
    g.add_int32("encoder.linear_units", args.ffn)
    g.add_int32("encoder.num_blocks", args.blocks)
    g.add_int32("encoder.tp_blocks", args.tp_blocks)
    g.add_int32("encoder.kernel_size", FSMN_KERNEL)
    g.add_int32("encoder.sanm_shfit", 0)
    g.add_int32("tokenizer.vocab_size", len(pieces))
    g.add_string_array("tokenizer.ggml.tokens", [p.replace("\u2581", " ") for p in pieces])
    g.add_string("tokenizer.unk_symbol", "<unk>")
    if args.ftype in QUANTIZED:
        g.add_uint32("general.quantization_version", 2)
        g.add_uint32("general.file_type", FILE_TYPES[args.ftype])
    for name, array, ggml_type in silero:
        g.add_tensor(name, array, ggml_type)
    for name, (array, ggml_type) in w.tensors.items():
        g.add_tensor(name, array, ggml_type)
    g.write(path)


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.n = [], [], 0

    def name(self, hint):
        self.n += 1
        return "%s_%d" % (hint, self.n)

    def const(self, array, hint="c"):
        name = self.name(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def op(self, op_type, inputs, **attrs):
        out = self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out

    def linear(self, x, weight, bias):
        return self.op("Add", [self.op("MatMul", [x, self.const(weight.T.copy())]), self.const(bias)])

    def layer_norm(self, x, gamma, beta):
        mean = self.op("ReduceMean", [x], axes=[-1], keepdims=1)
        centred = self.op("Sub", [x, mean])
        var = self.op("ReduceMean", [self.op("Mul", [centred, centred])], axes=[-1], keepdims=1)
        std = self.op("Sqrt", [self.op("Add", [var, self.const(np.float32(1e-5))])])
        normed = self.op("Div", [centred, std])
        return self.op("Add", [self.op("Mul", [normed, self.const(gamma)]), self.const(beta)])


def sanm_block(g, x, p, t, heads, residual):
    y = g.layer_norm(x, t[p + ".norm1.weight"][0], t[p + ".norm1.bias"][0])
    q, k, v = (g.linear(y, t["%s.self_attn.%s.weight" % (p, n)][0], t["%s.self_attn.%s.bias" % (p, n)][0])
               for n in ("linear_q", "linear_k", "linear_v"))
    d = t[p + ".self_attn.linear_out.weight"][0].shape[0]
    dk = d // heads
    split = g.const(np.array([0, 0, heads, dk], dtype=np.int64))
    qh = g.op("Transpose", [g.op("Reshape", [q, split])], perm=[0, 2, 1, 3])
    kh = g.op("Transpose", [g.op("Reshape", [k, split])], perm=[0, 2, 3, 1])
    vh = g.op("Transpose", [g.op("Reshape", [v, split])], perm=[0, 2, 1, 3])
    qh = g.op("Mul", [qh, g.const(np.float32(dk ** -0.5))])
    att = g.op("Softmax", [g.op("MatMul", [qh, kh])], axis=-1)
    o = g.op("Transpose", [g.op("MatMul", [att, vh])], perm=[0, 2, 1, 3])
    o = g.op("Reshape", [o, g.const(np.array([0, 0, d], dtype=np.int64))])
    o = g.linear(o, t[p + ".self_attn.linear_out.weight"][0], t[p + ".self_attn.linear_out.bias"][0])
    vt = g.op("Transpose", [v], perm=[0, 2, 1])
    mem = g.op("Conv", [vt, g.const(t[p + ".self_attn.fsmn_block.weight"][0])], group=d,
               kernel_shape=[FSMN_KERNEL], pads=[FSMN_KERNEL // 2, FSMN_KERNEL // 2])
    mem = g.op("Add", [g.op("Transpose", [mem], perm=[0, 2, 1]), v])
    s = g.op("Add", [o, mem])
    x1 = g.op("Add", [x, s]) if residual else s
    y2 = g.layer_norm(x1, t[p + ".norm2.weight"][0], t[p + ".norm2.bias"][0])
    h = g.op("Relu", [g.linear(y2, t[p + ".feed_forward.w_1.weight"][0], t[p + ".feed_forward.w_1.bias"][0])])
    h = g.linear(h, t[p + ".feed_forward.w_2.weight"][0], t[p + ".feed_forward.w_2.bias"][0])
    return g.op("Add", [x1, h])


def write_onnx(path, args, w, blocks, shift, scale):
    t = w.tensors
    g = Graph()
    embed = g.const(t["embed.weight"][0])
    batch = g.op("Gather", [g.op("Shape", ["x"]), g.const(np.array([0], dtype=np.int64))], axis=0)
    lang = g.op("Unsqueeze", [g.op("Gather", [embed, "language"], axis=0), g.const(np.array([1], np.int64))])
    norm = g.op("Unsqueeze", [g.op("Gather", [embed, "text_norm"], axis=0), g.const(np.array([1], np.int64))])
    event_emo = g.op("Unsqueeze", [g.op("Gather", [embed, g.const(np.array([1, 2], np.int64))], axis=0),
                                   g.const(np.array([0], np.int64))])
    event_emo = g.op("Expand", [event_emo, g.op("Concat", [batch, g.const(np.array([2, FEAT], np.int64))],
                                                axis=0)])
    x = g.op("Concat", [lang, event_emo, norm, "x"], axis=1)
    x = g.op("Mul", [x, g.const(np.float32(np.sqrt(args.width)))])
    # Sinusoidal positions 1..L, all sines then all cosines (denominator half-width minus one).
    length = g.op("Cast", [g.op("Gather", [g.op("Shape", [x]), g.const(np.array(1, np.int64))], axis=0)],
                  to=TensorProto.FLOAT)
    pos = g.op("Range", [g.const(np.float32(1.0)), g.op("Add", [length, g.const(np.float32(1.0))]),
                         g.const(np.float32(1.0))])
    half = FEAT // 2
    inv = np.exp(-np.arange(half) * np.log(10000.0) / (half - 1)).astype(np.float32)
    angles = g.op("Mul", [g.op("Unsqueeze", [pos, g.const(np.array([1], np.int64))]),
                          g.const(inv.reshape(1, half))])
    pe = g.op("Concat", [g.op("Sin", [angles]), g.op("Cos", [angles])], axis=1)
    x = g.op("Add", [x, pe])
    n_main = args.blocks
    for i, p in enumerate(blocks):
        x = sanm_block(g, x, p, t, args.heads, residual=i > 0)
        if i == n_main - 1:
            x = g.layer_norm(x, t["encoder.after_norm.weight"][0], t["encoder.after_norm.bias"][0])
    x = g.layer_norm(x, t["encoder.tp_norm.weight"][0], t["encoder.tp_norm.bias"][0])
    logits = g.linear(x, t["ctc.ctc_lo.weight"][0], t["ctc.ctc_lo.bias"][0])
    g.nodes.append(helper.make_node("Identity", [logits], ["logits"]))

    inputs = [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", FEAT]),
              helper.make_tensor_value_info("x_length", TensorProto.INT32, ["N"]),
              helper.make_tensor_value_info("language", TensorProto.INT32, ["N"]),
              helper.make_tensor_value_info("text_norm", TensorProto.INT32, ["N"])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "L", args.vocab])]
    graph = helper.make_graph(g.nodes, "sense_voice", inputs, outputs, g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="dorrinkale")
    model.ir_version = 8
    meta = {"lfr_window_size": "7", "lfr_window_shift": "6", "normalize_samples": "0",
            "neg_mean": ",".join("%.7g" % v for v in shift), "inv_stddev": ",".join("%.7g" % v for v in scale),
            "model_type": "sense_voice_ctc", "version": "2", "model_author": "iic", "maintainer": "k2-fsa",
            "vocab_size": str(args.vocab), "comment": "iic/SenseVoiceSmall", "with_itn": str(WITH_ITN),
            "without_itn": str(WITHOUT_ITN), "url": "https://www.modelscope.cn/models/iic/SenseVoiceSmall"}
    meta.update({"lang_" + k: str(v) for k, v in LANGUAGES.items()})
    helper.set_model_props(model, meta)
    onnx.save(model, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="output folder")
    ap.add_argument("--silero", required=True, help="Silero VAD v5 ONNX file")
    ap.add_argument("--blocks", type=int, default=50, help="encoder.num_blocks (encoders0 included)")
    ap.add_argument("--tp-blocks", type=int, default=20)
    ap.add_argument("--width", type=int, default=512)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--ffn", type=int, default=2048)
    ap.add_argument("--vocab", type=int, default=25055)
    ap.add_argument("--active-tokens", type=int, default=24)
    ap.add_argument("--ctc-scale", type=float, default=16.0)
    ap.add_argument("--ftype", choices=["f32", "f16"] + list(QUANTIZED), default="f32")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--no-onnx", action="store_true", help="write only the GGUF file")
    args = ap.parse_args()
    if args.blocks < 1 or args.width % args.heads:
        ap.error("need at least one block and a width divisible by the head count")

    os.makedirs(args.out, exist_ok=True)
    pieces = vocabulary(args.vocab)
    w, blocks = make_weights(args)
    shift, scale = cmvn_vectors()
    write_gguf(os.path.join(args.out, "model.gguf.tmp"), args, w, pieces, silero_tensors(args.silero))
    if not args.no_onnx:
        write_onnx(os.path.join(args.out, "model.onnx.tmp"), args, w, blocks, shift, scale)
        with open(os.path.join(args.out, "tokens.txt"), "w", encoding="utf-8") as f:
            for i, p in enumerate(pieces):
                f.write("%s %d\n" % (p, i))
        os.replace(os.path.join(args.out, "model.onnx.tmp"), os.path.join(args.out, "model.onnx"))
    os.replace(os.path.join(args.out, "model.gguf.tmp"), os.path.join(args.out, "model.gguf"))


if __name__ == "__main__":
    main()
