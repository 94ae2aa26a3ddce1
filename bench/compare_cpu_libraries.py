"""Runs the benchmark network on one 640 x 640 tile in PyTorch or OpenCV DNN
and compares the output with the engine's.

  compare_cpu_libraries.py torch DIR THREADS REPEAT   (also writes DIR/unet.onnx)
  compare_cpu_libraries.py opencv DIR THREADS REPEAT

DIR holds unet.cnn, tile.npy and engine.npy from unet-bench --export. Prints
"seconds per tile: S" and "largest difference: D" (against the engine's
output, relative to its largest magnitude: "relative: R")."""
import sys
import time

import numpy as np


def median_time(run, repeat):
    run()  # warm-up
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def report(name, seconds, output, engine):
    difference = float(np.max(np.abs(output - engine)))
    scale = float(np.max(np.abs(engine)))
    print("%s seconds per tile: %.4f" % (name, seconds))
    print("%s largest difference: %.3g (relative: %.3g)" % (name, difference, difference / max(scale, 1e-30)))


def run_torch(folder, threads, repeat):
    import torch

    from cnn_network import Network, read_network

    torch.set_num_threads(threads)
    tile = np.load(folder + "/tile.npy")  # H x W x C
    engine = np.load(folder + "/engine.npy")
    net = Network(read_network(folder + "/unet.cnn")).eval()
    x = torch.from_numpy(np.ascontiguousarray(tile.transpose(2, 0, 1)[None]))
    with torch.no_grad():
        output = net(x)
        seconds = median_time(lambda: net(x), repeat)
        torch.onnx.export(net, x, folder + "/unet.onnx", opset_version=11, input_names=["image"],
                          output_names=["output"])
    report("PyTorch", seconds, output[0].numpy().transpose(1, 2, 0), engine)


def run_opencv(folder, threads, repeat):
    import cv2

    cv2.setNumThreads(threads)
    tile = np.load(folder + "/tile.npy")
    engine = np.load(folder + "/engine.npy")
    net = cv2.dnn.readNetFromONNX(folder + "/unet.onnx")
    net.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
    net.setPreferableTarget(cv2.dnn.DNN_TARGET_CPU)
    blob = np.ascontiguousarray(tile.transpose(2, 0, 1)[None])

    def run():
        net.setInput(blob)
        return net.forward()

    output = run()
    seconds = median_time(run, repeat)
    report("OpenCV", seconds, output[0].transpose(1, 2, 0), engine)


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] not in ("torch", "opencv"):
        sys.exit(__doc__)
    {"torch": run_torch, "opencv": run_opencv}[sys.argv[1]](sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
