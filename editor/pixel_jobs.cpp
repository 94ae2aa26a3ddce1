/*
 * Splits per-pixel image work into kJobParts pieces and runs each piece's Body on a thread of its
 * own. RunElementJobs asks a factory for each part and starts its thread. When a thread cannot
 * start, it runs the remaining parts on the calling thread. It then joins every part in order and
 * hands each to an optional merge callback. The Run functions check their inputs, cut pixels or
 * display rows into ranges with JobPartRange, and build one job per range. Each job writes only
 * its own range of the output.
 */
#include "pixel_jobs.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "image_reduction.h"

// Ceiling division, so the last nonempty range may be short and later ones empty. With 4 parts,
// total 10 gives h = 3 and ranges 0-3, 3-6, 6-9, 9-10, and total 2 gives 0-1, 1-2, 2-2, 2-2. A
// total of 0 or less gives empty ranges.
JobRange JobPartRange(int64_t total, int part) {
    if (total <= 0) return {0, 0};
    const int64_t h = (total + kJobParts - 1) / kJobParts;
    return {std::min(part * h, total), std::min((part + 1) * h, total)};
}

// A joinable std::thread destroyed unjoined calls std::terminate, so the job joins first.
ElementThread::~ElementThread() { join(); }

// Creating the std::thread throws std::system_error when no thread can start. RunElementJobs
// catches that, and thread then stays null, so a later join does nothing.
void ElementThread::run() { thread = std::make_unique<std::thread>([this] { RunHere(); }); }

// An exception escaping a thread's function would call std::terminate; here it becomes failed
// instead, which RunElementJobs turns into a false answer.
void ElementThread::RunHere() noexcept {
    try {
        Body();
    } catch (...) {
        failed = true;
    }
}

void ElementThread::join() {
    if (thread && thread->joinable()) thread->join();
}

// Answers true only when every part was made and none failed.
bool RunElementJobs(const std::function<std::unique_ptr<ElementThread>(int part)>& make,
                    const std::function<void(ElementThread& job)>& joined) {
    std::vector<std::unique_ptr<ElementThread>> jobs;
    jobs.reserve(kJobParts);
    bool inlineRest = false;
    bool madeAll = true;
    for (int part = 0; part < kJobParts; ++part) {
        std::unique_ptr<ElementThread> job;
        try {
            // A throwing factory ends the loop, so later parts are never made. The answer is false
            // once the parts already made have been joined.
            job = make(part);
        } catch (...) {
            madeAll = false;
            break;
        }
        if (!inlineRest) {
            try {
                job->run();
            } catch (...) {
                // No more threads: finish what runs, then do the rest here.
                inlineRest = true;
                for (auto& started : jobs) started->join();
            }
        }
        // Runs on this thread, so this part and all later ones finish before the loop moves on.
        if (inlineRest) job->RunHere();
        jobs.push_back(std::move(job));
    }
    bool ok = madeAll;
    // Joined in part order. joined sees every job, failed ones too, and each job is freed once
    // merged.
    for (auto& job : jobs) {
        job->join();
        ok = ok && !job->failed;
        if (joined) joined(*job);
        job.reset();
    }
    return ok;
}

// The blend weight e is the brush mask share times strength, scaled further by the network
// output's alpha when it has four channels. Each colour is net x e + source x (1 - e), clamped to
// 0..1. Mask 128, strength 1 and alpha 0.5 give e ≈ 0.251, so net 1 over source 0 becomes 0.251.
void ElementThreadLinearBlend::Body() {
    const int64_t nc = networkOutput.numChannels, dc = destination.numChannels, sc = source.numChannels;
    // Pixel p indexes all three images with their own channel counts, so each must hold at least
    // as many pixels as destination.
    for (int64_t p = begin; p < end; ++p) {
        float e = brushMask ? (static_cast<float>(brushMask[p]) / 255.0f) * strength : strength;
        const float* net = networkOutput.data + p * nc;
        if (nc == 4) e *= net[3];
        const float* src = source.data + p * sc;
        float* dst = destination.data + p * dc;
        for (int k = 0; k < 3; ++k) {
            const float v = net[k] * e + src[k] * (1.0f - e);
            dst[k] = v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
        }
        if (dc == 4) dst[3] = 1.0f;
    }
}

bool ElementThreadLinearBlendRun(const image_template<float>& networkOutput, const image_template<float>& source,
                                 image_template<float>& destination, const uint8_t* brushMask, float strength) {
    if (!networkOutput.data || !source.data || !destination.data || networkOutput.numChannels < 3 ||
        source.numChannels < 3 || destination.numChannels < 3)
        return false;
    // Split by pixels, since each pixel is blended on its own.
    const int64_t pixels = int64_t(destination.width) * destination.height;
    return RunElementJobs([&](int part) {
        const JobRange range = JobPartRange(pixels, part);
        return std::make_unique<ElementThreadLinearBlend>(range.begin, range.end, networkOutput, destination, source,
                                                          brushMask, strength);
    });
}

// Box-averages source and network output over each display pixel's cell, then builds the preview.
// Red is the source red. Green shows ten times the red and green differences, and blue ten times
// the blue difference, both scaled by strength and the mask and faded into the source colour as
// the mask drops.
void ElementThreadBrushBlendResize::Body() {
    const int64_t sw = sourceWidth, nc = channels;
    std::vector<BoxSpan> columns(static_cast<size_t>(displayWidth));
    // Column boxes depend only on x, so each job computes them once.
    for (int32_t x = 0; x < displayWidth; ++x) columns[static_cast<size_t>(x)] = BoxCell(sw, displayWidth, x);
    for (int32_t y = firstRow; y < endRow; ++y) {
        const BoxSpan rows = BoxCell(sourceHeight, displayHeight, y);
        for (int32_t x = 0; x < displayWidth; ++x) {
            const BoxSpan cols = columns[static_cast<size_t>(x)];
            float s[3] = {0, 0, 0}, m[3] = {0, 0, 0};
            for (int64_t yy = rows.begin; yy < rows.end; ++yy) {
                for (int64_t xx = cols.begin; xx < cols.end; ++xx) {
                    const int64_t p = yy * sw + xx;
                    for (int k = 0; k < 3; ++k) {
                        s[k] += source[p * 3 + k];
                        m[k] += networkOutput[p * nc + k];
                    }
                }
            }
            const float count = static_cast<float>((rows.end - rows.begin) * (cols.end - cols.begin));
            for (int k = 0; k < 3; ++k) {
                s[k] /= count;
                m[k] /= count;
            }
            const int64_t corner = rows.begin * sw + cols.begin;
            // The mask, and the network alpha below, are read at the box's first pixel, not
            // averaged.
            const float e = static_cast<float>(brushMask[corner]) / 255.0f;
            float f = 1.0f, a = strength;
            // Where alpha is 0.5 or less, or NaN, red is dimmed to 0.3 of itself and the
            // difference terms drop out.
            if (nc == 4 && !(networkOutput[corner * nc + 3] > 0.5f)) {
                f = 0.3f;
                a = 0.0f;
            }
            // With e = 1 and a = 1, differences of 0.02 in red and 0.03 in green give 0.05 x 10 =
            // 0.5.
            const float g = (std::fabs(m[0] - s[0]) + std::fabs(m[1] - s[1])) * 10.0f * a * e + s[1] * (1.0f - e);
            const float b = std::fabs(m[2] - s[2]) * 10.0f * a * e + s[2] * (1.0f - e);
            float* out = display + (int64_t(y) * displayWidth + x) * 4;
            out[0] = s[0] * f;
            out[1] = std::clamp(g, 0.0f, 1.0f);
            out[2] = std::clamp(b, 0.0f, 1.0f);
            out[3] = 1.0f;
        }
    }
}

// The source must have exactly 3 channels, since Body reads it with a stride of 3, and the display
// exactly 4. Display rows are split across parts.
bool ElementThreadBrushBlendResizeRun(const image_template<float>& source, const float* networkOutput,
                                      int32_t networkChannels, const uint8_t* brushMask, float strength,
                                      image_template<float>& display) {
    if (!source.data || !networkOutput || !brushMask || !display.data || display.numChannels != 4 ||
        source.numChannels != 3 || networkChannels < 3)
        return false;
    return RunElementJobs([&](int part) {
        const JobRange range = JobPartRange(display.height, part);
        auto job = std::make_unique<ElementThreadBrushBlendResize>();
        job->firstRow = static_cast<int32_t>(range.begin);
        job->endRow = static_cast<int32_t>(range.end);
        job->displayWidth = display.width;
        job->displayHeight = display.height;
        job->sourceWidth = source.width;
        job->sourceHeight = source.height;
        job->strength = strength;
        job->brushMask = brushMask;
        job->networkOutput = networkOutput;
        job->display = display.data;
        job->source = source.data;
        job->channels = networkChannels;
        return job;
    });
}

// Each job writes only map entries begin..end and keeps its own largest and found, so no job
// touches another job's state.
void ElementThreadBlemish::Body() {
    for (int64_t i = begin; i < end; ++i) {
        const float r = response[i];
        if (r > threshold) {
            blemishMap[i] = kBlemishMark;
            found = true;
            if (r > largest) largest = r;
        } else {
            blemishMap[i] = 0;
        }
    }
}

// -1 answers bad input or a failed job. The merge runs on this thread after each join, so largest
// needs no lock, and it never falls below the 0 it starts at.
float ElementThreadBlemishRun(const float* response, uint32_t* blemishMap, int64_t pixels, float threshold) {
    if (!response || !blemishMap || pixels < 0) return -1.0f;
    float largest = 0.0f;
    const bool ok = RunElementJobs(
        [&](int part) {
            const JobRange range = JobPartRange(pixels, part);
            return std::make_unique<ElementThreadBlemish>(range.begin, range.end, response, blemishMap, threshold);
        },
        [&](ElementThread& job) { largest = std::max(largest, static_cast<ElementThreadBlemish&>(job).largest); });
    return ok ? largest : -1.0f;
}

namespace {

// One axis of the detection view's boxes: `source` pixels shown on `cells`
// display pixels.
struct MaskViewAxis {
    int64_t source;
    int64_t cells;

    int64_t end(int64_t index) const {
        // Maps a cell to the exclusive end of its box, (source - 1) x (index + 1) / (cells - 1),
        // then clamps it: source 100 on 10 cells gives end(0) = 11 and end(1) = 22. It divides by
        // cells - 1, so it is reached only through box when cells > 1.
        const int64_t e = (source - 1) * (index + 1) / (cells - 1);
        return std::max<int64_t>(0, std::min(std::max<int64_t>(e, 1), source - 1));
    }
    // Where the box of cell `index` starts when it is the first of a job.
    int64_t firstStart(int64_t index, int64_t lowest) const {
        if (cells <= 1) return 0;
        // For index > 0 this equals end(index - 1), so a job that starts mid-view gets the same
        // boxes one pass would: source 100 on 10 cells, index 3, gives 99 x 3 / 9 = 33 = end(2).
        const int64_t s = (source - 1) * index / (cells - 1);
        return std::max<int64_t>(0, std::min(std::max(s, lowest), source - 1));
    }
    // The box of a cell given where the previous one ended; `corner` is the
    // pixel the marks are read at.
    BoxSpan box(int64_t index, int64_t start, int64_t& corner) const {
        if (cells <= 1) {
            corner = source - 1;
            return {0, source};
        }
        corner = end(index);
        // When the computed end does not pass start, a one-pixel box at start keeps the averaging
        // from dividing by zero. A single cell spans the whole axis, with its marks at the last
        // pixel.
        return corner > start ? BoxSpan{start, corner} : BoxSpan{start, start + 1};
    }
};

}  // namespace

// Shows the box-averaged source green as grey tinted by the marks. m = brush/255 + blemish/255 -
// 1, clamped to 0..1, is high only where both marks are high. Green and blue are scaled by m, so
// unmarked cells show as red. Brush 255 with blemish 255 gives m = 1; brush 128 with blemish 255
// gives m ≈ 0.502.
void ElementThreadBrush::Body() {
    const MaskViewAxis rows{source.height, display.height};
    const MaskViewAxis cols{source.width, display.width};
    const int64_t sw = source.width, dw = display.width;
    // The column boxes and their mark columns are the same on every row.
    std::vector<std::pair<BoxSpan, int64_t>> columns(static_cast<size_t>(dw));
    int64_t colStart = 0;
    for (int64_t i = 0; i < dw; ++i) {
        auto& [c, c1] = columns[static_cast<size_t>(i)];
        c = cols.box(i, colStart, c1);
        colStart = c.end;
    }
    // Where this job's first row box begins, matching where the previous job's last box would end.
    int64_t rowStart = rows.firstStart(rowBegin, 1);
    for (int64_t d = rowBegin; d < rowEnd; ++d) {
        int64_t r1 = 0;
        const BoxSpan r = rows.box(d, rowStart, r1);
        rowStart = r.end;
        for (int64_t i = 0; i < dw; ++i) {
            const auto& [c, c1] = columns[static_cast<size_t>(i)];
            float green = 0.0f;
            for (int64_t y = r.begin; y < r.end; ++y)
                for (int64_t x = c.begin; x < c.end; ++x) green += source.data[(y * sw + x) * 3 + 1];
            green /= static_cast<float>((r.end - r.begin) * (c.end - c.begin));
            // The marks are read at one pixel, the ends of the row and column boxes, not averaged.
            const int64_t corner = r1 * sw + c1;
            const float m = std::clamp(static_cast<float>(brushMask[corner]) / 255.0f +
                                           static_cast<float>(blemishMap[corner]) / 255.0f - 1.0f,
                                       0.0f, 1.0f);
            float* out = display.data + (d * dw + i) * 4;
            out[0] = green;
            out[1] = m * green;
            out[2] = m * green;
            out[3] = 1.0f;
        }
    }
}

bool ElementThreadBrushRun(const image_template<float>& source, const uint8_t* brushMask,
                           const uint32_t* blemishMap, image_template<float>& display) {
    // At least one pixel on each axis, so MaskViewAxis never works with a negative source - 1 or a
    // zero cell count.
    if (!source.data || !brushMask || !blemishMap || !display.data || display.numChannels != 4 ||
        source.numChannels != 3 || source.width < 1 || source.height < 1 || display.width < 1 || display.height < 1)
        return false;
    return RunElementJobs([&](int part) {
        const JobRange range = JobPartRange(display.height, part);
        auto job = std::make_unique<ElementThreadBrush>();
        job->rowBegin = static_cast<int32_t>(range.begin);
        job->rowEnd = static_cast<int32_t>(range.end);
        job->brushMask = brushMask;
        job->blemishMap = blemishMap;
        job->display = display;
        job->source = source;
        return job;
    });
}
