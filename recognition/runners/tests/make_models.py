#!/usr/bin/python3
"""Tiny ONNX models for the runner tests and the bench, made with python3-onnx (opset 13).

usage: make_models.py <out-dir> <ompack>

Writes <name>.onnx and, packed with ompack, <name>.dat for every model; the tests compute the
expected numbers themselves from the weight rules below:
  identity     x[1,3,4,5] -> y = x
  conv_relu    x[1,3,8,8] -> y[1,2,8,8] = relu(conv3x3(x, W, B), pad 1)
               W[o,i,ky,kx] = (((o*27 + i*9 + ky*3 + kx) % 7) - 3) * 0.1, B[o] = 0.05 * o - 0.02
  two_outputs  x[1,3,4,4] -> relu = relu(x), twice = x * 2
  rank3        x[3,4,5]   -> y = x + 1
  as_int64     x[1,3,4,5] -> y = int64(x)
  as_uint8     x[1,3,4,5] -> y = uint8(x)
  bench_small  x[1,3,32,32] -> two 3x3 convolutions with relu (8 channels)
  bench_medium x[1,3,128,128] -> four 3x3 convolutions with relu (16, 32, 32, 16 channels)
"""
import os
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="runner-tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def value(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def identity():
    node = helper.make_node("Identity", ["x"], ["y"])
    return helper.make_graph([node], "identity", [value("x", [1, 3, 4, 5])], [value("y", [1, 3, 4, 5])])


def conv_relu():
    w = np.zeros((2, 3, 3, 3), dtype=np.float32)
    for o in range(2):
        for i in range(3):
            for ky in range(3):
                for kx in range(3):
                    w[o, i, ky, kx] = (((o * 27 + i * 9 + ky * 3 + kx) % 7) - 3) * 0.1
    b = np.array([0.05 * o - 0.02 for o in range(2)], dtype=np.float32)
    nodes = [helper.make_node("Conv", ["x", "W", "B"], ["c"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
             helper.make_node("Relu", ["c"], ["y"])]
    return helper.make_graph(nodes, "conv_relu", [value("x", [1, 3, 8, 8])], [value("y", [1, 2, 8, 8])],
                             [numpy_helper.from_array(w, "W"), numpy_helper.from_array(b, "B")])


def two_outputs():
    two = numpy_helper.from_array(np.array([2.0], dtype=np.float32), "two")
    nodes = [helper.make_node("Relu", ["x"], ["relu"]), helper.make_node("Mul", ["x", "two"], ["twice"])]
    return helper.make_graph(nodes, "two_outputs", [value("x", [1, 3, 4, 4])],
                             [value("relu", [1, 3, 4, 4]), value("twice", [1, 3, 4, 4])], [two])


def rank3():
    one = numpy_helper.from_array(np.array([1.0], dtype=np.float32), "one")
    node = helper.make_node("Add", ["x", "one"], ["y"])
    return helper.make_graph([node], "rank3", [value("x", [3, 4, 5])], [value("y", [3, 4, 5])], [one])


def cast(name, to):
    node = helper.make_node("Cast", ["x"], ["y"], to=to)
    return helper.make_graph([node], name, [value("x", [1, 3, 4, 5])],
                             [helper.make_tensor_value_info("y", to, [1, 3, 4, 5])])


def conv_stack(name, size, channels):
    rng = np.random.default_rng(20261217)
    nodes, inits = [], []
    prev, c_in = "x", 3
    for k, c_out in enumerate(channels):
        w = (rng.standard_normal((c_out, c_in, 3, 3)) * 0.2).astype(np.float32)
        b = (rng.standard_normal(c_out) * 0.1).astype(np.float32)
        inits += [numpy_helper.from_array(w, f"W{k}"), numpy_helper.from_array(b, f"B{k}")]
        out = "y" if k == len(channels) - 1 else f"r{k}"
        nodes += [helper.make_node("Conv", [prev, f"W{k}", f"B{k}"], [f"c{k}"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
                  helper.make_node("Relu", [f"c{k}"], [out])]
        prev, c_in = out, c_out
    return helper.make_graph(nodes, name, [value("x", [1, 3, size, size])],
                             [value("y", [1, channels[-1], size, size])], inits)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, ompack = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    graphs = {
        "identity": identity(),
        "conv_relu": conv_relu(),
        "two_outputs": two_outputs(),
        "rank3": rank3(),
        "as_int64": cast("as_int64", TensorProto.INT64),
        "as_uint8": cast("as_uint8", TensorProto.UINT8),
        "bench_small": conv_stack("bench_small", 32, [8, 8]),
        "bench_medium": conv_stack("bench_medium", 128, [16, 32, 32, 16]),
    }
    for name, graph in graphs.items():
        onnx_path = os.path.join(out, name + ".onnx")
        # Written under a temporary name first: a concurrent reader never sees half a file.
        save(graph, onnx_path + ".part")
        os.replace(onnx_path + ".part", onnx_path)
        subprocess.run([ompack, "--record", "1=" + name, onnx_path, os.path.join(out, name + ".dat.part")], check=True)
        os.replace(os.path.join(out, name + ".dat.part"), os.path.join(out, name + ".dat"))
    subprocess.run([ompack, "--raw", os.path.join(out, "identity.onnx"), os.path.join(out, "identity_raw.dat")], check=True)


if __name__ == "__main__":
    main()
