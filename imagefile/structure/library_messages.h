#pragma once
// The image library's messages during a load: FreeImage's, and libtiff's
// own, which FreeImage leaves to libtiff's handlers (they print to stderr).
// One process-wide handler takes them all and hands each to the load that
// runs on the calling thread; none is printed. What a message means for the
// load is read from a table: most say nothing the user needs (libtiff
// reports every tag FreeImage looks up and libtiff does not know as an
// "internal error"), some say the pixels were not decoded although the
// library still returns a bitmap, and some that memory ran out.

namespace image_io {

// While one lives on a thread, the library's messages on that thread are
// read into it. Loads on other threads have their own.
class LoadMessages {
public:
    LoadMessages();
    ~LoadMessages();
    LoadMessages(const LoadMessages&) = delete;
    LoadMessages& operator=(const LoadMessages&) = delete;

    // A message said the pixels were not (all) decoded.
    bool notDecoded() const { return notDecoded_; }
    // A message said so because the data ran out before the pixels did.
    bool dataEnded() const { return dataEnded_; }
    // A message said memory ran out.
    bool memoryShort() const { return memoryShort_; }

    // Reads one message into the load (the handler calls it).
    enum class Source { FreeImage, TiffError, TiffWarning };
    void take(Source source, const char* module, const char* text);

private:
    LoadMessages* outer_;
    bool notDecoded_ = false;
    bool dataEnded_ = false;
    bool memoryShort_ = false;
};

}  // namespace image_io
