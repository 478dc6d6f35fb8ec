#!/usr/bin/python3
"""Writes a small SenseVoice-shaped ONNX model for tests, with behaviour fixed by construction.

The model has the real export's interface, so sherpa-onnx loads and runs it as a SenseVoice model:
inputs x [N, T, 560] (LFR-stacked, CMVN-applied fbank), x_length [N], language [N], text_norm [N];
output logits [N, T + 4, V]; and the metadata sherpa-onnx reads. Its behaviour:

  * the four tag frames: the language tag picked by the `language` input, <|NEUTRAL|>, <|Speech|>,
    and <|withitn|> or <|woitn|> picked by `text_norm`;
  * every other frame: the word token when the frame is loud, the blank when it is quiet; short quiet
    gaps inside speech (under about 0.3 s) are bridged, so one spoken phrase gives one word.

The vocabulary comes from a token list in sherpa-onnx's format ("piece id" per line); the word is
given by its piece (default "▁hello", which the built-in placeholder list holds).

Usage: make_test_model.py --tokens TOKENS --out MODEL.onnx [--word PIECE] [--threshold T]
                          [--drop-metadata KEY] [--set-metadata KEY=VALUE] [--truncate BYTES]
                          [--pad-to BYTES]

--pad-to makes the file exactly BYTES long, as a model of the catalogue is, by ending the model with
a doc_string (a field ONNX never reads) whose text is a hole in a sparse file: the padding costs no
disk and the model behaves exactly as without it.
"""
import argparse
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LANGS = {"lang_auto": 0, "lang_zh": 3, "lang_en": 4, "lang_yue": 7, "lang_ja": 11, "lang_ko": 12}
LANG_TAGS = {0: "<|en|>", 3: "<|zh|>", 4: "<|en|>", 7: "<|yue|>", 11: "<|ja|>", 12: "<|ko|>"}


def read_tokens(path):
    ids = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            piece, _, num = line.rstrip("\n").rpartition(" ")
            ids[piece] = int(num)
    return ids, len(ids)


def one_hot_rows(rows, vocab, scale=20.0):
    table = np.zeros((len(rows), vocab), dtype=np.float32)
    for r, token in enumerate(rows):
        table[r, token] = scale
    return table


def build(tokens_path, word, threshold):
    ids, vocab = read_tokens(tokens_path)
    for need in [word, "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>", "<|woitn|>"] + list(LANG_TAGS.values()):
        if need not in ids:
            sys.exit("token list lacks " + need)
    lang_table = one_hot_rows([ids[LANG_TAGS.get(i, "<|en|>")] for i in range(16)], vocab)
    norm_table = one_hot_rows([ids["<|woitn|>"] if i == 15 else ids["<|withitn|>"] for i in range(16)], vocab)
    emo_event = one_hot_rows([ids["<|NEUTRAL|>"], ids["<|Speech|>"]], vocab)
    body = one_hot_rows([0, ids[word]], vocab)  # row 0: quiet -> blank, row 1: loud -> word

    inits = [
        numpy_helper.from_array(lang_table, "lang_table"),
        numpy_helper.from_array(norm_table, "norm_table"),
        numpy_helper.from_array(emo_event, "emo_event"),
        numpy_helper.from_array(body, "body"),
        numpy_helper.from_array(np.array([threshold], dtype=np.float32), "threshold"),
        numpy_helper.from_array(np.array([4.0], dtype=np.float32), "steepness"),
        numpy_helper.from_array(np.array([1.0], dtype=np.float32), "one"),
        numpy_helper.from_array(np.array([0, 1], dtype=np.int64), "tag_rows"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "axis0"),
    ]
    nodes = [
        # Loudness of a frame: the mean of its stacked log-mel values, squashed around the threshold.
        helper.make_node("ReduceMean", ["x"], ["mean"], axes=[2], keepdims=1),
        helper.make_node("Sub", ["mean", "threshold"], ["centred"]),
        helper.make_node("Mul", ["centred", "steepness"], ["scaled"]),
        helper.make_node("Sigmoid", ["scaled"], ["loud_raw"]),  # [N, T, 1]
        # Bridge short gaps: a frame counts as loud when any frame within 2 on either side is.
        helper.make_node("Transpose", ["loud_raw"], ["loud_nct"], perm=[0, 2, 1]),
        helper.make_node("MaxPool", ["loud_nct"], ["loud_pooled"], kernel_shape=[5], pads=[2, 2],
                         strides=[1]),
        helper.make_node("Transpose", ["loud_pooled"], ["loud"], perm=[0, 2, 1]),
        helper.make_node("Sub", ["one", "loud"], ["quiet"]),
        helper.make_node("Concat", ["quiet", "loud"], ["mix"], axis=2),  # [N, T, 2]
        helper.make_node("MatMul", ["mix", "body"], ["frames"]),  # [N, T, V]
        # Tag frames.
        helper.make_node("Gather", ["lang_table", "language"], ["lang_row"], axis=0),  # [N, V]
        helper.make_node("Gather", ["norm_table", "text_norm"], ["norm_row"], axis=0),
        helper.make_node("Unsqueeze", ["lang_row", "axis1"], ["lang_frame"]),  # [N, 1, V]
        helper.make_node("Unsqueeze", ["norm_row", "axis1"], ["norm_frame"]),
        # <|NEUTRAL|>, <|Speech|> for every batch item: gather rows with an index shaped [N, 2].
        helper.make_node("Unsqueeze", ["language", "axis1"], ["lang_col"]),  # [N, 1]
        helper.make_node("Mul", ["lang_col", "zero_i"], ["zeros_col"]),
        helper.make_node("Add", ["zeros_col", "tag_rows_i"], ["tag_idx"]),  # [N, 2]
        helper.make_node("Gather", ["emo_event", "tag_idx"], ["emo_frames"], axis=0),  # [N, 2, V]
        helper.make_node("Concat", ["lang_frame", "emo_frames", "norm_frame", "frames"], ["logits_raw"],
                         axis=1),
        # x_length is part of the interface; it does not change these logits.
        helper.make_node("Cast", ["x_length"], ["len_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["len_f", "zero_f"], ["len_zero"]),
        helper.make_node("Unsqueeze", ["len_zero", "axis1"], ["len_zero2"]),
        helper.make_node("Unsqueeze", ["len_zero2", "axis1"], ["len_zero3"]),  # [N, 1, 1]
        helper.make_node("Add", ["logits_raw", "len_zero3"], ["logits"]),
    ]
    inits += [
        numpy_helper.from_array(np.array([0], dtype=np.int32), "zero_i"),
        numpy_helper.from_array(np.array([0, 1], dtype=np.int32), "tag_rows_i"),
        numpy_helper.from_array(np.array([0.0], dtype=np.float32), "zero_f"),
    ]
    graph = helper.make_graph(
        nodes,
        "sensevoice_test",
        [
            helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 560]),
            helper.make_tensor_value_info("x_length", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("language", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("text_norm", TensorProto.INT32, ["N"]),
        ],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "T4", vocab])],
        inits,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    meta = {
        "model_type": "sense_voice_ctc", "version": "2", "model_author": "dorrinkale-tests",
        "maintainer": "dorrinkale", "comment": "generated SenseVoice-shaped test model",
        "vocab_size": str(vocab), "lfr_window_size": "7", "lfr_window_shift": "6",
        "normalize_samples": "0", "with_itn": "14", "without_itn": "15", "lang_nospeech": "13",
        "neg_mean": ",".join(["0"] * 560), "inv_stddev": ",".join(["1"] * 560),
    }
    meta.update({k: str(v) for k, v in LANGS.items()})
    return model, meta


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tokens", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--word", default="\u2581hello")
    ap.add_argument("--threshold", type=float, default=6.0,
                    help="mean log-mel value above which a frame is loud (digital silence is about -15.9, "
                         "sox dither noise about 3)")
    ap.add_argument("--drop-metadata", action="append", default=[],
                    help="leave out a metadata key (a model sherpa-onnx refuses by ending the process)")
    ap.add_argument("--set-metadata", action="append", default=[], metavar="KEY=VALUE",
                    help="set or replace a metadata value")
    ap.add_argument("--truncate", type=int, default=0, help="keep only the first BYTES bytes")
    ap.add_argument("--pad-to", type=int, default=0, help="make the file exactly BYTES long (see above)")
    args = ap.parse_args()
    model, meta = build(args.tokens, args.word, args.threshold)
    for key in args.drop_metadata:
        meta.pop(key, None)
    for item in args.set_metadata:
        key, _, value = item.partition("=")
        meta[key] = value
    helper.set_model_props(model, meta)
    onnx.checker.check_model(model)
    data = model.SerializeToString()
    if args.truncate:
        data = data[: args.truncate]
    with open(args.out, "wb") as f:
        f.write(data)
        if args.pad_to:
            f.write(doc_string_header(args.pad_to - len(data)))
            f.truncate(args.pad_to)


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def doc_string_header(room):
    """The key and length of a ModelProto.doc_string (field 6) that fills `room` bytes in all."""
    key = varint((6 << 3) | 2)
    for length_size in range(1, 11):
        text = room - len(key) - length_size
        if text >= 0 and len(varint(text)) == length_size:
            return key + varint(text)
    sys.exit(f"cannot pad by {room} bytes")


if __name__ == "__main__":
    main()
