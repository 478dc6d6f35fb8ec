"""A small GGUF (version 3) writer: typed key/value pairs, then tensor infos, then aligned data."""

import struct

import numpy as np

ALIGNMENT = 32

# gguf value types
UINT32, INT32, FLOAT32, STRING, ARRAY = 4, 5, 6, 8, 9

# ggml tensor types
GGML_F32, GGML_F16 = 0, 1
_NUMPY_TYPES = {GGML_F32: np.float32, GGML_F16: np.float16}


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
        data = np.ascontiguousarray(array, dtype=_NUMPY_TYPES[ggml_type])
        self._tensors.append((name, data, ggml_type))

    def write(self, path):
        with open(path, "wb") as f:
            f.write(b"GGUF" + struct.pack("<Iqq", 3, len(self._tensors), len(self._kv)))
            for kv in self._kv:
                f.write(kv)
            offset = 0
            for name, data, ggml_type in self._tensors:
                dims = list(reversed(data.shape)) or [1]
                f.write(_string(name) + struct.pack("<I", len(dims)))
                f.write(struct.pack("<%dq" % len(dims), *dims))
                f.write(struct.pack("<IQ", ggml_type, offset))
                offset += _padded(data.nbytes)
            f.write(b"\0" * (_padded(f.tell()) - f.tell()))
            for _, data, _ in self._tensors:
                f.write(data.tobytes())
                f.write(b"\0" * (_padded(data.nbytes) - data.nbytes))


def _padded(n):
    return (n + ALIGNMENT - 1) // ALIGNMENT * ALIGNMENT
