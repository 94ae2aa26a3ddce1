#pragma once
// Pixel jobs: the pixel work of a pass is split into exactly ten parts, each
// on a thread of its own, all joined before the owner goes on.
//
// RunElementJobs is the one place that makes, starts, joins and deletes the
// jobs. A job body never lets an exception out: it is caught and reported
// through the job's failed flag. When a thread cannot be created, the jobs
// already started are joined and the remaining ones run on the caller's
// thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "utils_image.h"

inline constexpr int kJobParts = 10;

struct JobRange {
    int64_t begin;
    int64_t end;  // exclusive
};

// Part `part` of `total` items: h = ceil(total / 10), items
// min(part x h, total) <= i < min((part + 1) x h, total).
JobRange JobPartRange(int64_t total, int part);

class ElementThread {
public:
    std::unique_ptr<std::thread> thread;  // null until run()
    bool failed = false;

    ElementThread() = default;
    ElementThread(const ElementThread&) = delete;
    ElementThread& operator=(const ElementThread&) = delete;
    virtual ~ElementThread();

    // Starts the job's thread; throws std::system_error when none can be made.
    void run();
    // The body with every exception caught.
    void RunHere() noexcept;
    void join();

protected:
    virtual void Body() = 0;
};

// Makes the ten jobs with make(part), runs them in parallel and joins them in
// order, handing each job to `joined` (when given) after its join and before
// it is deleted. False when any job failed.
bool RunElementJobs(const std::function<std::unique_ptr<ElementThread>(int part)>& make,
                    const std::function<void(ElementThread& job)>& joined = {});

// Strength blend of a network result into an image, pixels [begin, end).
class ElementThreadLinearBlend : public ElementThread {
public:
    ElementThreadLinearBlend(int64_t begin, int64_t end, image_template<float> networkOutput,
                             image_template<float> destination, image_template<float> source,
                             const uint8_t* brushMask, float strength)
        : begin(begin), end(end), networkOutput(networkOutput), destination(destination), source(source),
          brushMask(brushMask), strength(strength) {}

    int64_t begin;
    int64_t end;
    image_template<float> networkOutput;
    image_template<float> destination;
    image_template<float> source;
    const uint8_t* brushMask;
    float strength;

protected:
    void Body() override;
};

// Per pixel: e = mask / 255 x strength (the strength without a mask), times
// the network's channel 3 when it has 4 channels; each of R, G, B =
// network x e + source x (1 - e), limited to 0..1; alpha 1 in a 4-channel
// destination. Source and destination may be the same image.
bool ElementThreadLinearBlendRun(const image_template<float>& networkOutput, const image_template<float>& source,
                                 image_template<float>& destination, const uint8_t* brushMask, float strength);

// Mask view at display size, display rows [firstRow, endRow): the photo with
// the network's change magnified ten times in green and blue under the brush.
class ElementThreadBrushBlendResize : public ElementThread {
public:
    int32_t firstRow = 0;
    int32_t endRow = 0;
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    float strength = 1.0f;
    const uint8_t* brushMask = nullptr;
    const float* networkOutput = nullptr;
    float* display = nullptr;       // RGBA, written
    const float* source = nullptr;  // RGB
    int32_t channels = 3;           // of the network output

protected:
    void Body() override;
};

// The mask view over all display rows in ten jobs.
bool ElementThreadBrushBlendResizeRun(const image_template<float>& source, const float* networkOutput,
                                      int32_t networkChannels, const uint8_t* brushMask, float strength,
                                      image_template<float>& display);

// Detection, pixels [begin, end): the map becomes 255 where the response is
// above the threshold and 0 elsewhere.
class ElementThreadBlemish : public ElementThread {
public:
    ElementThreadBlemish(int64_t begin, int64_t end, const float* response, uint32_t* blemishMap, float threshold)
        : begin(begin), end(end), response(response), blemishMap(blemishMap), threshold(threshold) {}

    int64_t begin;
    int64_t end;
    const float* response;
    uint32_t* blemishMap;
    float threshold;
    float largest = 0.0f;  // largest marked response, 0 when none is larger
    bool found = false;    // some response was marked

protected:
    void Body() override;
};

inline constexpr uint32_t kBlemishMark = 255;

// The detection threshold of a strength: 1 - strength + 0.05, taken as
// 1.05 - strength so that strength 1.05 gives exactly 0.
inline float BlemishThreshold(float strength) { return 1.05f - strength; }

// Detection over `pixels` responses in ten jobs; answers the largest marked
// response (0 when none is above 0), or -1 when a job failed.
float ElementThreadBlemishRun(const float* response, uint32_t* blemishMap, int64_t pixels, float threshold);

// Detection view at display size, display rows [rowBegin, rowEnd): the photo's
// green, kept in green and blue only where both the brush mask and the
// detection are on.
class ElementThreadBrush : public ElementThread {
public:
    int32_t rowBegin = 0;
    int32_t rowEnd = 0;
    const uint8_t* brushMask = nullptr;
    const uint32_t* blemishMap = nullptr;
    image_template<float> display{0, 0, 0, nullptr};  // RGBA, written
    image_template<float> source{0, 0, 0, nullptr};   // RGB

protected:
    void Body() override;
};

// The detection view over all display rows in ten jobs. Each display pixel
// averages the source's green over a box whose end on each axis is
// (source size - 1) x (index + 1) / (display size - 1), kept within
// 1 .. source size - 1, and which starts where the previous box ended (rows
// from 1, columns from 0); an empty box takes the one pixel at its start, and
// a display axis of one pixel is one box over the whole source axis. With
// m = clamp(brush / 255 + mark / 255 - 1, 0, 1) at the box's end pixel the
// display pixel is (G, m x G, m x G, 1).
bool ElementThreadBrushRun(const image_template<float>& source, const uint8_t* brushMask,
                           const uint32_t* blemishMap, image_template<float>& display);
