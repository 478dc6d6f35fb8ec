"""A small GGUF (version 3) writer: typed key/value pairs, then tensor infos, then aligned data."""

import struct

import numpy as np

ALIGNMENT = 32

# gguf value types
UINT32, INT32, FLOAT32, STRING, ARRAY = 4, 5, 6, 8, 9

# ggml tensor types
GGML_F32, GGML_F16, GGML_Q4_0, GGML_Q8_0, GGML_Q4_K = 0, 1, 2, 8, 12
_NUMPY_TYPES = {GGML_F32: np.float32, GGML_F16: np.float16}
Q8_0_BLOCK = Q4_0_BLOCK = 32
Q4_K_BLOCK = 256


def quantize_q8_0(array):
    """Q8_0 blocks of 32 values along the last axis: an F16 scale, then 32 signed bytes."""
    blocks = array.astype(np.float32).reshape(-1, Q8_0_BLOCK)
    scale = (np.abs(blocks).max(axis=1) / 127.0).astype(np.float16)
    inv = np.divide(1.0, scale.astype(np.float32), out=np.zeros(len(scale), np.float32), where=scale != 0)
    q = np.clip(np.rint(blocks * inv[:, None]), -127, 127).astype(np.int8)
    return scale, q


def quantize_q4_0(array):
    """Q4_0 blocks of 32 values along the last axis as ggml's reference quantizer makes them: an F16
    scale d = (the value of largest magnitude) / -8, then values 0..15 standing for (q - 8) * d."""
    blocks = array.astype(np.float32).reshape(-1, Q4_0_BLOCK)
    extreme = blocks[np.arange(len(blocks)), np.abs(blocks).argmax(axis=1)]
    d = (extreme / np.float32(-8.0)).astype(np.float32)
    inv = np.divide(np.float32(1.0), d, out=np.zeros(len(d), np.float32), where=d != 0)
    q = np.minimum(15, (blocks * inv[:, None] + np.float32(8.5)).astype(np.int8)).astype(np.uint8)
    return d.astype(np.float16), q


def quantize_q4_k(array):
    """Q4_K super-blocks of 256 values along the last axis (a valid encoding, not ggml's search for
    the best one): per sub-block of 32 a scale and a minimum, both 6-bit multiples of the super-block's
    F16 d and dmin, and values 0..15 standing for d * sc * q - dmin * m.
    Returns (d, dmin, sc, m, q) with sc, m of shape (blocks, 8) and q of shape (blocks, 256)."""
    sub = array.astype(np.float32).reshape(-1, 8, 32)
    low = np.minimum(sub.min(axis=2), 0.0)
    scale = (sub.max(axis=2) - low) / 15.0
    minimum = -low
    d = (scale.max(axis=1) / 63.0).astype(np.float16)
    dmin = (minimum.max(axis=1) / 63.0).astype(np.float16)

    def steps(value, unit):
        unit = unit.astype(np.float32)[:, None]
        ratio = np.divide(value, unit, out=np.zeros_like(value), where=unit != 0)
        return np.clip(np.rint(ratio), 0, 63).astype(np.uint8)

    sc, m = steps(scale, d), steps(minimum, dmin)
    step = d.astype(np.float32)[:, None] * sc
    offset = dmin.astype(np.float32)[:, None] * m
    ratio = np.divide(sub + offset[:, :, None], step[:, :, None], out=np.zeros_like(sub),
                      where=step[:, :, None] != 0)
    q = np.clip(np.rint(ratio), 0, 15).astype(np.uint8).reshape(-1, 256)
    return d, dmin, sc, m, q


def _q4_k_bytes(array):
    d, dmin, sc, m, q = quantize_q4_k(array)
    raw = np.empty((len(d), 144), np.uint8)
    raw[:, 0:2] = d.view(np.uint8).reshape(-1, 2)
    raw[:, 2:4] = dmin.view(np.uint8).reshape(-1, 2)
    scales = np.empty((len(d), 12), np.uint8)
    scales[:, 0:4] = sc[:, 0:4] | ((sc[:, 4:8] >> 4) << 6)
    scales[:, 4:8] = m[:, 0:4] | ((m[:, 4:8] >> 4) << 6)
    scales[:, 8:12] = (sc[:, 4:8] & 15) | ((m[:, 4:8] & 15) << 4)
    raw[:, 4:16] = scales
    chunks = q.reshape(-1, 4, 2, 32)  # chunk, half (low nibbles, then high), 32 values
    raw[:, 16:] = (chunks[:, :, 0, :] | (chunks[:, :, 1, :] << 4)).reshape(-1, 128)
    return raw


def dequantize(array, ggml_type):
    """The values a quantized tensor of `array` holds, in its shape."""
    if ggml_type == GGML_Q4_K:
        d, dmin, sc, m, q = quantize_q4_k(array)
        step = d.astype(np.float32)[:, None] * sc
        offset = dmin.astype(np.float32)[:, None] * m
        values = step[:, :, None] * q.reshape(-1, 8, 32).astype(np.float32) - offset[:, :, None]
        return values.reshape(array.shape)
    if ggml_type == GGML_Q8_0:
        scale, q = quantize_q8_0(array)
        values = q.astype(np.float32)
    else:
        scale, q = quantize_q4_0(array)
        values = q.astype(np.float32) - 8.0
    return (values * scale.astype(np.float32)[:, None]).reshape(array.shape)


def _string(text):
    data = text.encode("utf-8")
    return struct.pack("<Q", len(data)) + data


class GGUFWriter:
    """Collects key/value pairs and tensors, then writes them in insertion order.

    Tensors are given in PyTorch shape order; GGUF stores the dimensions fastest first, so the
    shape is written reversed while the bytes stay C-ordered.
    """

    def __init__(self):
        self._kv = []
        self._tensors = []

    def add_string(self, key, value):
        self._kv.append(_string(key) + struct.pack("<I", STRING) + _string(value))

    def add_int32(self, key, value):
        self._kv.append(_string(key) + struct.pack("<Ii", INT32, value))

    def add_uint32(self, key, value):
        self._kv.append(_string(key) + struct.pack("<II", UINT32, value))

    def add_string_array(self, key, values):
        body = b"".join(_string(v) for v in values)
        self._kv.append(_string(key) + struct.pack("<IIQ", ARRAY, STRING, len(values)) + body)

    def add_tensor(self, name, array, ggml_type):
        if ggml_type == GGML_Q8_0:
            scale, q = quantize_q8_0(array)
            raw = np.empty((len(scale), 34), np.uint8)
            raw[:, :2] = scale.view(np.uint8).reshape(-1, 2)
            raw[:, 2:] = q.view(np.uint8)
            self._tensors.append((name, raw.reshape(-1), ggml_type, array.shape))
            return
        if ggml_type == GGML_Q4_K:
            self._tensors.append((name, _q4_k_bytes(array).reshape(-1), ggml_type, array.shape))
            return
        if ggml_type == GGML_Q4_0:
            scale, q = quantize_q4_0(array)
            raw = np.empty((len(scale), 18), np.uint8)
            raw[:, :2] = scale.view(np.uint8).reshape(-1, 2)
            raw[:, 2:] = q[:, :16] | (q[:, 16:] << 4)
            self._tensors.append((name, raw.reshape(-1), ggml_type, array.shape))
            return
        data = np.ascontiguousarray(array, dtype=_NUMPY_TYPES[ggml_type])
        self._tensors.append((name, data, ggml_type, data.shape))

    def write(self, path):
        with open(path, "wb") as f:
            f.write(b"GGUF" + struct.pack("<Iqq", 3, len(self._tensors), len(self._kv)))
            for kv in self._kv:
                f.write(kv)
            offset = 0
            for name, data, ggml_type, shape in self._tensors:
                dims = list(reversed(shape)) or [1]
                f.write(_string(name) + struct.pack("<I", len(dims)))
                f.write(struct.pack("<%dq" % len(dims), *dims))
                f.write(struct.pack("<IQ", ggml_type, offset))
                offset += _padded(data.nbytes)
            f.write(b"\0" * (_padded(f.tell()) - f.tell()))
            for _, data, _, _ in self._tensors:
                f.write(data.tobytes())
                f.write(b"\0" * (_padded(data.nbytes) - data.nbytes))


def _padded(n):
    return (n + ALIGNMENT - 1) // ALIGNMENT * ALIGNMENT
