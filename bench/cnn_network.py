"""Reads a network file of the engine's layered format and rebuilds it as a
PyTorch module with the same weights, for the CPU library comparison.

File layout (little-endian): "NNin", version, [version >= 3: timestamp and
four reserved ints], layer count, [version >= 5: output count, the outputs,
"LAYS"], then per layer ten input indices (-1: none), a four-character type
and the type's fields. Convolution weights are stored [output][row][column]
[input channel], the order the engine's kernels index them; PyTorch wants
[output][input channel][row][column]."""
import struct

import numpy as np
import torch
import torch.nn.functional as F


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def i32(self):
        (value,) = struct.unpack_from("<i", self.data, self.pos)
        self.pos += 4
        return value

    def tag(self):
        text = self.data[self.pos:self.pos + 4].decode("latin-1")
        self.pos += 4
        return text

    def floats(self, count):
        if count < 0 or self.pos + 4 * count > len(self.data):
            raise ValueError("float array past the end of the file")
        values = np.frombuffer(self.data, dtype="<f4", count=count, offset=self.pos).copy()
        self.pos += 4 * count
        return values


def read_layer(r, version):
    layer = {"inputs": [r.i32() for _ in range(10)], "type": r.tag()}
    t = layer["type"]
    if t == "inpu":
        layer["channels"] = r.i32() if version >= 4 else 3
    elif t == "avg2":
        layer["strides"] = (r.i32(), r.i32())
        layer["pool"] = (r.i32(), r.i32())
        if layer["strides"] != (2, 2) or layer["pool"] != (2, 2):
            raise ValueError("only the 2 x 2 stride-2 average pool is supported")
    elif t == "co2d":
        layer["strides"] = (r.i32(), r.i32())
        layer["dilation"] = (r.i32(), r.i32()) if version >= 2 else (1, 1)
        layer["activation"] = r.tag()
        out_c, fw, fh, in_c = r.i32(), r.i32(), r.i32(), r.i32()
        weights = r.floats(out_c * fh * fw * in_c).reshape(out_c, fh, fw, in_c)
        layer["weight"] = np.ascontiguousarray(weights.transpose(0, 3, 1, 2))
        bias_count = r.i32()
        if bias_count != out_c:
            raise ValueError("co2d bias count differs from its output channels")
        layer["bias"] = r.floats(bias_count)
        layer["padding"] = fw // 2
        if layer["strides"] != (1, 1) or layer["dilation"] != (1, 1) or fw != fh or fw % 2 == 0:
            raise ValueError("only odd square stride-1 undilated convolutions are supported")
        if layer["activation"] not in ("relu", "line"):
            raise ValueError("activation %r not supported" % layer["activation"])
    elif t in ("ups2", "conc", "relu"):
        pass
    else:
        raise ValueError("layer type %r not supported by this reader" % t)
    return layer


def read_network(path):
    with open(path, "rb") as f:
        r = Reader(f.read())
    if r.tag() != "NNin":
        raise ValueError("not a network file")
    version = r.i32()
    if not 1 <= version <= 5:
        raise ValueError("unsupported version %d" % version)
    if version >= 3:
        r.i32()  # timestamp
        for _ in range(4):
            r.i32()
    count = r.i32()
    if version >= 5:
        outputs = [r.i32() for _ in range(r.i32())]
        if r.tag() != "LAYS":
            raise ValueError("layer marker missing")
    layers = [read_layer(r, version) for _ in range(count)]
    return layers


class Network(torch.nn.Module):
    """The layers in file order; the result is the last layer's image."""

    def __init__(self, layers):
        super().__init__()
        self.layers = layers
        self.weights = torch.nn.ParameterList()
        for layer in layers:
            if layer["type"] == "co2d":
                layer["index"] = len(self.weights) // 2
                self.weights.append(torch.nn.Parameter(torch.from_numpy(layer["weight"]), requires_grad=False))
                self.weights.append(torch.nn.Parameter(torch.from_numpy(layer["bias"]), requires_grad=False))

    def forward(self, x):
        images = []
        for layer in self.layers:
            t = layer["type"]
            first = images[layer["inputs"][0]] if layer["inputs"][0] >= 0 else None
            if t == "inpu":
                y = x
            elif t == "co2d":
                i = layer["index"]
                y = F.conv2d(first, self.weights[2 * i], self.weights[2 * i + 1], padding=layer["padding"])
                if layer["activation"] == "relu":
                    y = F.relu(y)
            elif t == "avg2":
                y = F.avg_pool2d(first, 2)
            elif t == "ups2":
                y = F.interpolate(first, scale_factor=2.0, mode="nearest")
            elif t == "conc":
                y = torch.cat([first, images[layer["inputs"][1]]], dim=1)
            elif t == "relu":
                y = F.relu(first)
            images.append(y)
        return images[-1]
