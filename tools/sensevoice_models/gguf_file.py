"""A small GGUF (version 3) writer: typed key/value pairs, then tensor infos, then aligned data."""

import struct

import numpy as np

ALIGNMENT = 32

# gguf value types
UINT32, INT32, FLOAT32, STRING, ARRAY = 4, 5, 6, 8, 9

# ggml tensor types
GGML_F32, GGML_F16, GGML_Q4_0, GGML_Q8_0 = 0, 1, 2, 8
_NUMPY_TYPES = {GGML_F32: np.float32, GGML_F16: np.float16}
Q8_0_BLOCK = Q4_0_BLOCK = 32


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


def dequantize(array, ggml_type):
    """The values a quantized tensor of `array` holds, in its shape."""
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
