#!/usr/bin/env python3
"""Tiny OCR models in ONNX form, for tests of the in-process OCR engine on
the real inference runtime without the shipped models.

    python3 tests/support/ocr_models.py OUTDIR

writes OUTDIR/ppocrv5_det.onnx, ppocrv5_cls.onnx, ppocrv5_rec.onnx (the
names the engine asks for), rec_dict.txt (the recogniser's two symbols) and
conv_blocks.onnx and conv_slice.onnx (below).
Point SCANWICK_MODELS at OUTDIR and SCANWICK_REC_DICT at the dictionary.

What the models do, so that tests can tell what they must find:

- detection: the channel mean of the normalised input, times -4, through
  a sigmoid: a dark pixel scores about 1, a white one about 0, mid grey
  below the default threshold 0.3. Dark areas become text boxes.
- classification: a constant "upright" (softmax of 2 and -2), so no crop
  is ever turned.
- recognition: the darkest value of each 48 x 8 pixel cell (a max pool of
  the negated input), then a 1 x 1 convolution into two classes (blank,
  "#") and a softmax, output [1, T, 2] with T = width / 8: a stretch of a
  line with dark pixels reads "#", light and mid-grey stretches read as
  blanks. So each dark bar reads as "#".

- conv_blocks.onnx: three convolutions (depthwise 3 x 3, pointwise, depthwise
  3 x 3) in blocks of the shipped networks' form, each output through a
  scalar affine step (Mul, Add), hard-swish spelled as Add, Clip, Mul and
  Div, and another scalar affine step; opset 9, constants as Constant
  nodes and as initializers, scalars on either side of their node. Input
  [1, 4, 6, 10], output [1, 6, 6, 10]; the weights are those of
  block_weights(), for a reference computation in the tests.
- conv_slice.onnx: a 3 x 3 convolution (4 to 6 channels, padded, with a
  bias; its output channel 2 has no weights but a bias), a Slice of the
  form before opset 10 (bounds as attributes: columns 1 to 8) and a 1 x 1
  convolution without a bias (6 to 5 channels); opset 9, nodes named
  "y0_Conv" and "y_Conv". Input [1, 4, 6, 10], output [1, 5, 6, 8]; the
  weights are those of slice_weights().
- matmul_scores.onnx: two matrix products in a row, [1, 4, 6] times a
  6 x 7 matrix (a Constant node) plus a bias of 7 (an initializer, added on
  the left), then times a 7 x 5 matrix (an initializer) without a bias;
  opset 13, nodes named "p_MatMul", "q_Add" and "y_MatMul". Input
  [1, 4, 6], output [1, 4, 5]; the values are those of matmul_weights().

The ONNX protobuf is written by hand here (field numbers of the public
onnx.proto), since no ONNX package is relied on.
"""
import pathlib
import struct
import sys

FLOAT = 1
INT64 = 7
# AttributeProto types
ATTR_FLOAT, ATTR_INT, ATTR_TENSOR, ATTR_INTS = 1, 2, 4, 7
OPSET = 13
IR_VERSION = 8


def varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def key(field, wire):
    return varint(field << 3 | wire)


def f_int(field, v):
    return key(field, 0) + varint(v)


def f_bytes(field, data):
    if isinstance(data, str):
        data = data.encode()
    return key(field, 2) + varint(len(data)) + data


def f_float(field, v):
    return key(field, 5) + struct.pack("<f", v)


def tensor(name, dims, values, data_type=FLOAT):
    msg = b"".join(f_int(1, d) for d in dims) + f_int(2, data_type) + f_bytes(8, name)
    if data_type == FLOAT:
        msg += f_bytes(9, struct.pack("<%df" % len(values), *values))
    else:
        msg += f_bytes(9, struct.pack("<%dq" % len(values), *values))
    return msg


def attribute(name, value):
    msg = f_bytes(1, name)
    if isinstance(value, float):
        return msg + f_float(2, value) + f_int(20, ATTR_FLOAT)
    if isinstance(value, int):
        return msg + f_int(3, value) + f_int(20, ATTR_INT)
    if isinstance(value, bytes):
        return msg + f_bytes(5, value) + f_int(20, ATTR_TENSOR)
    return msg + b"".join(f_int(8, v) for v in value) + f_int(20, ATTR_INTS)


def node(op, inputs, outputs, **attrs):
    msg = b"".join(f_bytes(1, i) for i in inputs) + b"".join(f_bytes(2, o) for o in outputs)
    msg += f_bytes(3, outputs[0] + "_" + op) + f_bytes(4, op)
    return msg + b"".join(f_bytes(5, attribute(k, v)) for k, v in attrs.items())


def value_info(name, dims):
    """A float tensor; a dimension given as text is a free (named) one."""
    shape = b""
    for d in dims:
        shape += f_bytes(1, f_bytes(2, d) if isinstance(d, str) else f_int(1, d))
    tensor_type = f_int(1, FLOAT) + f_bytes(2, shape)
    return f_bytes(1, name) + f_bytes(2, f_bytes(1, tensor_type))


def model(name, nodes, initializers, inputs, outputs, opset_version=OPSET):
    graph = b"".join(f_bytes(1, n) for n in nodes) + f_bytes(2, name)
    graph += b"".join(f_bytes(5, t) for t in initializers)
    graph += b"".join(f_bytes(11, v) for v in inputs) + b"".join(f_bytes(12, v) for v in outputs)
    opset = f_bytes(1, "") + f_int(2, opset_version)
    return f_int(1, IR_VERSION) + f_bytes(2, "pagewren-tests") + f_bytes(7, graph) + f_bytes(8, opset)


def det_model():
    return model("det", [
        node("ReduceMean", ["x"], ["mean"], axes=[1], keepdims=1),
        node("Mul", ["mean", "slope"], ["scaled"]),
        node("Add", ["scaled", "offset"], ["logit"]),
        node("Sigmoid", ["logit"], ["y"]),
    ], [tensor("slope", [], [-4.0]), tensor("offset", [], [0.0])],
        [value_info("x", ["n", 3, "h", "w"])], [value_info("y", ["n", 1, "h", "w"])])


def cls_model(upright=2.0, turned=-2.0):
    return model("cls", [
        node("GlobalAveragePool", ["x"], ["pooled"]),
        node("Conv", ["pooled", "weight", "bias"], ["scores"]),
        node("Flatten", ["scores"], ["flat"], axis=1),
        node("Softmax", ["flat"], ["y"], axis=1),
    ], [tensor("weight", [2, 3, 1, 1], [0.0] * 6), tensor("bias", [2], [upright, turned])],
        [value_info("x", ["n", 3, 48, 192])], [value_info("y", ["n", 2])])


def rec_model():
    # Per cell the darkness d of its darkest pixel (1 black, -1 white, about
    # 0 mid grey): class 0 (blank) scores 1 - 6d, class 1 ("#") 6d, so the
    # blank's bias wins at mid grey.
    k = 2.0
    return model("rec", [
        node("Neg", ["x"], ["negated"]),
        node("MaxPool", ["negated"], ["cells"], kernel_shape=[48, 8], strides=[48, 8]),
        node("Conv", ["cells", "weight", "bias"], ["scores"]),
        node("Squeeze", ["scores", "row_axis"], ["steps"]),
        node("Transpose", ["steps"], ["by_time"], perm=[0, 2, 1]),
        node("Softmax", ["by_time"], ["y"], axis=2),
    ], [tensor("weight", [2, 3, 1, 1], [-k, -k, -k, k, k, k]), tensor("bias", [2], [1.0, 0.0]),
        tensor("row_axis", [1], [2], INT64)],
        [value_info("x", ["n", 3, 48, "w"])], [value_info("y", ["n", "t", 2])])


def block_weights():
    """The conv_blocks.onnx parameters: (weights, bias, (s1, b1), (s2, b2))
    of each convolution, the first pair the affine step on its output
    (before hard-swish), the second the one after."""
    def values(n, seed):
        return [(((i * 37 + seed * 11) % 23) - 10) / 16.0 for i in range(n)]
    return [
        (values(4 * 9, 1), values(4, 2), (1.25, -0.5), (0.75, 0.25)),
        (values(6 * 4, 3), values(6, 4), (-0.8, 0.3), (1.5, -0.125)),
        (values(6 * 9, 5), values(6, 6), (0.6, 0.2), (2.0, 0.5)),
    ]


def block_model():
    nodes, initializers = [], []
    shapes = [([4, 1, 3, 3], 4, [1, 1, 1, 1]), ([6, 4, 1, 1], 1, [0, 0, 0, 0]), ([6, 1, 3, 3], 6, [1, 1, 1, 1])]
    x = "x"
    for k, ((w, b, (s1, b1), (s2, b2)), (dims, group, pads)) in enumerate(zip(block_weights(), shapes)):
        def const(name, dims_, vals, as_node):
            if as_node:
                nodes.append(node("Constant", [], [name], value=tensor(name, dims_, vals)))
            else:
                initializers.append(tensor(name, dims_, vals))
            return name
        p = "b%d_" % k
        weight = const(p + "w", dims, w, k != 1)
        bias = const(p + "bias", [dims[0]], b, k == 1)
        nodes.append(node("Conv", [x, weight, bias], [p + "conv"], group=group, kernel_shape=dims[2:], pads=pads))
        # The scalar on the left of one node, on the right of the next.
        nodes.append(node("Mul", [const(p + "s1", [1], [s1], True), p + "conv"], [p + "m1"]))
        nodes.append(node("Add", [p + "m1", const(p + "b1", [1], [b1], False)], [p + "a1"]))
        nodes.append(node("Add", [p + "a1", const(p + "three", [1], [3.0], True)], [p + "shifted"]))
        nodes.append(node("Clip", [p + "shifted"], [p + "clipped"], min=0.0, max=6.0))
        nodes.append(node("Mul", [p + "a1", p + "clipped"], [p + "scaled"]))
        nodes.append(node("Div", [p + "scaled", const(p + "six", [1], [6.0], False)], [p + "swish"]))
        nodes.append(node("Mul", [p + "swish", const(p + "s2", [1], [s2], True)], [p + "m2"]))
        x = "y" if k == 2 else p + "a2"
        nodes.append(node("Add", [const(p + "b2", [1], [b2], True), p + "m2"], [x]))
    return model("blocks", nodes, initializers, [value_info("x", [1, 4, 6, 10])], [value_info("y", [1, 6, 6, 10])],
                 opset_version=9)


def slice_weights():
    """The conv_slice.onnx parameters: (first weights, its bias, second
    weights)."""
    def values(n, seed):
        return [(((i * 41 + seed * 7) % 29) - 14) / 8.0 for i in range(n)]
    first = values(6 * 4 * 9, 1)
    first[2 * 36:3 * 36] = [0.0] * 36
    return first, values(6, 2), values(5 * 6, 3)


def slice_model():
    first, bias, second = slice_weights()
    nodes = [
        node("Constant", [], ["w0"], value=tensor("w0", [6, 4, 3, 3], first)),
        node("Conv", ["x", "w0", "b0"], ["y0"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        node("Slice", ["y0"], ["cut"], axes=[3], starts=[1], ends=[9]),
        node("Conv", ["cut", "w1"], ["y"], kernel_shape=[1, 1]),
    ]
    initializers = [tensor("b0", [6], bias), tensor("w1", [5, 6, 1, 1], second)]
    return model("slice", nodes, initializers, [value_info("x", [1, 4, 6, 10])], [value_info("y", [1, 5, 6, 8])],
                 opset_version=9)


def matmul_weights():
    """The matmul_scores.onnx parameters: (first matrix, its bias, second
    matrix), row-major."""
    def values(n, seed):
        return [(((i * 37 + seed * 11) % 23) - 11) / 6.0 for i in range(n)]
    first = values(6 * 7, 1)
    for k in range(6):
        first[k * 7 + 3] = 0.0  # a column of no weights
    return first, values(7, 2), values(7 * 5, 3)


def matmul_model():
    first, bias, second = matmul_weights()
    nodes = [
        node("Constant", [], ["w"], value=tensor("w", [6, 7], first)),
        node("MatMul", ["x", "w"], ["p"]),
        node("Add", ["b", "p"], ["q"]),
        node("MatMul", ["q", "v"], ["y"]),
    ]
    initializers = [tensor("b", [7], bias), tensor("v", [7, 5], second)]
    return model("scores", nodes, initializers, [value_info("x", [1, 4, 6])], [value_info("y", [1, 4, 5])])


REC_DICTIONARY = "blank\n#\n"


def write_models(out):
    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    for name, data in (("ppocrv5_det.onnx", det_model()), ("ppocrv5_cls.onnx", cls_model()),
                       ("ppocrv5_rec.onnx", rec_model()), ("conv_blocks.onnx", block_model()),
                       ("conv_slice.onnx", slice_model()), ("matmul_scores.onnx", matmul_model())):
        (out / name).write_bytes(data)
    (out / "rec_dict.txt").write_text(REC_DICTIONARY)
    return out


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: ocr_models.py OUTDIR")
    write_models(sys.argv[1])
