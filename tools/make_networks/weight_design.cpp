/*
 * Hand-made layer weights are built from tap patterns (centre, Gaussian, surround and their
 * differences). These are combined term by term in ConvDesign and DenseDesign, which sum the
 * contributions as doubles. Only layer() rounds each sum with stored() and copies it into a
 * netwriter::Layer, so each value is rounded once. Terms and biases add onto what is already
 * there, so repeated calls for one output accumulate. Mismatched sizes throw
 * std::invalid_argument, and bad indices in channel and bias throw through vector::at.
 */
#include "weight_design.h"

#include <cmath>
#include <stdexcept>

namespace standin {

namespace {

Taps blank(int width, int height) {
    // Odd sizes give width / 2 and height / 2 a single centre tap; for a width of 7 that is column
    // 3.
    if (width < 1 || height < 1 || width % 2 == 0 || height % 2 == 0)
        throw std::invalid_argument("tap patterns have odd, positive sizes");
    Taps t;
    t.width = width;
    t.height = height;
    t.values.assign(static_cast<size_t>(width) * height, 0.0);
    return t;
}

Taps normalised(Taps t) {
    // The taps are scaled so they sum to 1, which makes the pattern a weighted mean of its input.
    double sum = 0.0;
    for (double v : t.values) sum += v;
    for (double& v : t.values) v /= sum;
    return t;
}

std::vector<float> storedAll(const std::vector<double>& values) {
    std::vector<float> out;
    out.reserve(values.size());
    for (double v : values) out.push_back(stored(v));
    return out;
}

}  // namespace

Taps centre(int width, int height) {
    Taps t = blank(width, height);
    // For 7 x 7 this sets row 3, column 3, which is index 3 * 7 + 3 = 24.
    t.values[static_cast<size_t>(height / 2) * width + width / 2] = 1.0;
    return t;
}

Taps gaussian(int width, int height, double sigmaX, double sigmaY) {
    Taps t = blank(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // Offsets are measured from the centre tap in units of sigma. For width 7 and sigmaX
            // 2.0, column 0 gives dx = -3 / 2 = -1.5. Raw exponentials are normalised afterwards.
            const double dx = (c - width / 2) / sigmaX, dy = (r - height / 2) / sigmaY;
            t.values[static_cast<size_t>(r) * width + c] = std::exp(-0.5 * (dx * dx + dy * dy));
        }
    return normalised(t);
}

Taps surround(int width, int height, int innerRadius, double sigmaX, double sigmaY) {
    // Starting from the full Gaussian, the central square is zeroed and the rest renormalised. For
    // 7 x 7 with innerRadius 1, the 9 core taps are cleared and the other 40 are rescaled to sum
    // to 1.
    Taps t = gaussian(width, height, sigmaX, sigmaY);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            if (std::abs(c - width / 2) <= innerRadius && std::abs(r - height / 2) <= innerRadius)
                t.values[static_cast<size_t>(r) * width + c] = 0.0;
    return normalised(t);
}

Taps operator-(const Taps& a, const Taps& b) {
    if (a.width != b.width || a.height != b.height) throw std::invalid_argument("tap patterns differ in size");
    Taps t = a;
    // Two patterns that each sum to 1, such as centre minus gaussian, give a difference summing to
    // 0. It responds to contrast and gives 0 on a flat input.
    for (size_t i = 0; i < t.values.size(); ++i) t.values[i] -= b.values[i];
    return t;
}

// The value is rounded to the nearest multiple of 1/65536. For example 0.1 becomes 6553.6, then
// 6554, then 6554 / 65536.
float stored(double value) { return static_cast<float>(std::round(value * 65536.0) / 65536.0); }

ConvDesign::ConvDesign(int inputChannels, int outputChannels, int filterWidth, int filterHeight,
                       std::string activation)
    : inputs_(inputChannels), outputs_(outputChannels), width_(filterWidth), height_(filterHeight),
      activation_(std::move(activation)),
      weights_(static_cast<size_t>(outputChannels) * filterHeight * filterWidth * inputChannels, 0.0),
      biases_(static_cast<size_t>(outputChannels), 0.0) {}

ConvDesign& ConvDesign::term(int output, const std::vector<double>& mix, const Taps& taps) {
    if (output < 0 || output >= outputs_ || static_cast<int>(mix.size()) != inputs_ || taps.width != width_ ||
        taps.height != height_)
        throw std::invalid_argument("convolution term does not fit the layer");
    // The layout is [output][row][column][input]. With 3 inputs and 7 x 7 taps, output 1, row 0,
    // column 0, input 0 sits at ((1 * 7 + 0) * 7 + 0) * 3 = 147. The += lets later terms add to
    // earlier ones.
    for (int r = 0; r < height_; ++r)
        for (int c = 0; c < width_; ++c)
            for (int i = 0; i < inputs_; ++i)
                weights_[((static_cast<size_t>(output) * height_ + r) * width_ + c) * inputs_ + i] +=
                    mix[i] * taps.at(r, c);
    return *this;
}

ConvDesign& ConvDesign::channel(int output, int input, double gain, const Taps& taps) {
    // A mix with gain only at `input` turns a single-channel term into a general term. mix.at
    // throws for an input outside the layer.
    std::vector<double> mix(static_cast<size_t>(inputs_), 0.0);
    mix.at(static_cast<size_t>(input)) = gain;
    return term(output, mix, taps);
}

ConvDesign& ConvDesign::bias(int output, double value) {
    biases_.at(static_cast<size_t>(output)) += value;
    return *this;
}

netwriter::Layer ConvDesign::layer(int source) const {
    netwriter::Layer l("co2d", {source});
    l.activation = activation_;
    l.inputChannels = inputs_;
    l.outputChannels = outputs_;
    l.filterWidth = width_;
    l.filterHeight = height_;
    // Rounding happens here and not in term, so overlapping terms are summed exactly before the
    // single rounding.
    l.weights = storedAll(weights_);
    l.biases = storedAll(biases_);
    return l;
}

DenseDesign::DenseDesign(int inputChannels, int outputChannels, std::string activation)
    : inputs_(inputChannels), outputs_(outputChannels), activation_(std::move(activation)),
      weights_(static_cast<size_t>(inputChannels) * outputChannels, 0.0),
      biases_(static_cast<size_t>(outputChannels), 0.0) {}

DenseDesign& DenseDesign::weight(int input, int output, double value) {
    if (input < 0 || input >= inputs_ || output < 0 || output >= outputs_)
        throw std::invalid_argument("dense weight outside the layer");
    // The layout is [input][output]; with 6 outputs, input 1 to output 2 sits at 8.
    weights_[static_cast<size_t>(input) * outputs_ + output] += value;
    return *this;
}

DenseDesign& DenseDesign::bias(int output, double value) {
    biases_.at(static_cast<size_t>(output)) += value;
    return *this;
}

netwriter::Layer DenseDesign::layer(int source) const {
    // A dense record has no filter size; only the channel counts, activation, weights and biases
    // are set.
    netwriter::Layer l("dens", {source});
    l.activation = activation_;
    l.inputChannels = inputs_;
    l.outputChannels = outputs_;
    l.weights = storedAll(weights_);
    l.biases = storedAll(biases_);
    return l;
}

}  // namespace standin
