#pragma once
// Building blocks for hand-designed layer weights: spatial tap patterns and
// convolution / dense layers described term by term, the way one would write
// the filter down on paper ("output 0 = luma of (centre - blur)").
//
// Every stored value is rounded to a multiple of 2^-16 before it becomes a
// float, so the files come out byte-identical whatever libm computes the
// Gaussians' last bits.
#include <string>
#include <vector>

#include "netwriter.h"

namespace standin {

// A spatial pattern of filter taps, rows top to bottom, columns left to right.
struct Taps {
    int width = 0;
    int height = 0;
    std::vector<double> values;  // [row][column]

    double at(int row, int column) const { return values[static_cast<size_t>(row) * width + column]; }
};

// 1 at the centre tap, 0 elsewhere.
Taps centre(int width, int height);
// A Gaussian with separate horizontal and vertical spreads, summing to 1.
Taps gaussian(int width, int height, double sigmaX, double sigmaY);
// The taps outside the central (2 * innerRadius + 1) square, weighted by a
// Gaussian of the given spreads and summing to 1: the mean of the
// surroundings of a pixel.
Taps surround(int width, int height, int innerRadius, double sigmaX, double sigmaY);
// a - b, tap by tap (same size).
Taps operator-(const Taps& a, const Taps& b);

// Value rounded the way the files store it.
float stored(double value);

// A "co2d" layer written as a sum of terms per output channel. A term applies
// one spatial pattern to a weighted mix of the input channels.
class ConvDesign {
public:
    ConvDesign(int inputChannels, int outputChannels, int filterWidth, int filterHeight, std::string activation);

    // output += sum over input channels i of mix[i] * (taps applied to input i)
    ConvDesign& term(int output, const std::vector<double>& mix, const Taps& taps);
    // output += taps applied to input channel `input` alone, times gain.
    ConvDesign& channel(int output, int input, double gain, const Taps& taps);
    ConvDesign& bias(int output, double value);

    // The layer record reading its input from layer `source`.
    netwriter::Layer layer(int source) const;

private:
    int inputs_, outputs_, width_, height_;
    std::string activation_;
    std::vector<double> weights_;  // [output][row][column][input]
    std::vector<double> biases_;
};

// A "dens" layer written as weights from named inputs to outputs.
class DenseDesign {
public:
    DenseDesign(int inputChannels, int outputChannels, std::string activation);
    DenseDesign& weight(int input, int output, double value);
    DenseDesign& bias(int output, double value);
    netwriter::Layer layer(int source) const;

private:
    int inputs_, outputs_;
    std::string activation_;
    std::vector<double> weights_;  // [input][output]
    std::vector<double> biases_;
};

}  // namespace standin
