/*
 * Checks image_template for float and unsigned char elements: allocate must report failure and
 * empty the record on negative or overflowing sizes, realloc keeps a buffer whose dimensions
 * already match, and a copy shares its buffer. Each record sits in a Holder, which frees the
 * buffer when the test ends.
 */
#include <gtest/gtest.h>

#include "utils_image.h"

namespace {

template <typename T>
struct Holder {
    // The destructor frees whatever buffer the record holds last.
    image_template<T> img{0, 0, 0, nullptr};
    ~Holder() { delete[] img.data; }
};

template <typename T>
class ImageRecordTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, unsigned char>;
TYPED_TEST_SUITE(ImageRecordTest, ElementTypes);

TYPED_TEST(ImageRecordTest, AllocateSetsCountsOnlyOnSuccess) {
    Holder<TypeParam> h;
    // A zero-sized request still succeeds with a non-null buffer and keeps the channel count.
    ASSERT_TRUE(h.img.allocate(0, 0, 3));
    EXPECT_NE(h.img.data, nullptr);
    EXPECT_EQ(h.img.numChannels, 3);
    ASSERT_TRUE(h.img.allocate(5, 4, 0));
    EXPECT_EQ(h.img.width, 5);
    EXPECT_EQ(h.img.numChannels, 0);
}

TYPED_TEST(ImageRecordTest, ImpossibleSizesLeaveTheRecordEmpty) {
    struct Case { int w, h, c; };
    // The last two rows overflow the element count: INT_MAX cubed, and even INT_MAX squared with
    // one channel.
    const Case cases[] = {{-1, 10, 3}, {10, -1, 3}, {10, 10, -3}, {0x7fffffff, 0x7fffffff, 0x7fffffff}, {0x7fffffff, 0x7fffffff, 1}};
    for (const Case& c : cases) {
        Holder<TypeParam> h;
        ASSERT_TRUE(h.img.allocate(4, 4, 3));
        EXPECT_FALSE(h.img.allocate(c.w, c.h, c.c)) << c.w << "x" << c.h << "x" << c.c;
        EXPECT_EQ(h.img.data, nullptr);
        EXPECT_EQ(h.img.width, 0);
        EXPECT_EQ(h.img.height, 0);
        EXPECT_EQ(h.img.numChannels, 0);
    }
}

TYPED_TEST(ImageRecordTest, ReallocKeepsMatchingBufferAndSamples) {
    Holder<TypeParam> h;
    ASSERT_TRUE(h.img.realloc(3, 2, 4));  // null data: allocates
    TypeParam* before = h.img.data;
    h.img.data[7] = static_cast<TypeParam>(42);
    ASSERT_TRUE(h.img.realloc(3, 2, 4));
    EXPECT_EQ(h.img.data, before);
    EXPECT_EQ(h.img.data[7], static_cast<TypeParam>(42));
    ASSERT_TRUE(h.img.realloc(2, 3, 4));
    EXPECT_EQ(h.img.width, 2);
    EXPECT_EQ(h.img.height, 3);
}

TEST(ImageRecord, CopyIsAView) {
    Holder<float> h;
    ASSERT_TRUE(h.img.allocate(2, 2, 1));
    image_template<float> view = h.img;
    view.data[0] = 1.5f;
    EXPECT_EQ(h.img.data[0], 1.5f);
}

}  // namespace
