/*
 * Checks the image descriptor's arithmetic, its 18-byte stored form and the ownership of pixel
 * memory. The arithmetic tests fill a descriptor by hand and need no allocation. The others cap
 * the heap, which holds descriptors, and the block pool, which holds pixels, at the exact size or
 * one byte below, so that a wrong size or a block not given back shows as an allocation that fails
 * or succeeds when it should not. Call counts show which requests were refused before the block
 * service was reached.
 */
#include <gtest/gtest.h>

#include "dos/dos.h"
#include "fileio/fileio.h"
#include "image/image.h"
#include "image/image_internal.h"
#include "tests/support/test_support.h"

namespace {

// Every other field is 0 and pixels is null, so a test sets only the sizes it is about.
Image blank(uint8_t planes, uint8_t depth) {
  Image image{};
  image.planes = planes;
  image.depth = depth;
  return image;
}

TEST(ImageStorage, StrideFollowsWidthAndDepth) {
  struct Case {
    uint8_t depth;
    uint16_t width;
    uint16_t expected;
  };
  // Below 8 bits the row is rounded up to bytes and one is added: 641 one-bit pixels need 81 bytes
  // and get 82, and depth 0 still gets 1. Depth 9 already takes two bytes a pixel.
  const Case cases[] = {
      {1, 640, 81},     {1, 641, 82},     {1, 8, 2},        {2, 320, 81},
      {8, 320, 320},    {16, 100, 200},   {9, 100, 200},    {24, 100, 300},
      {0, 500, 1},      {0, 0, 1},        {1, 0, 1},
      // Rows whose bit count passes 16 bits keep their true length.
      {1, 65535, 8193}, {2, 40000, 10001}, {4, 65535, 32769}, {7, 65535, 57345},
      {1, 65528, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << int{c.depth} << " width " << c.width);
    Image image = blank(1, c.depth);
    // No case expects 7, so a stride left unset fails.
    image.stride = 7;
    image_set_stride(&image, c.width);
    EXPECT_EQ(image.stride, c.expected);
    EXPECT_EQ(image.width, 0) << "the width is the caller's to set";
  }
}

// Depths above 24 match no branch of image_set_stride, so the old stride must survive.
TEST(ImageStorage, StrideOfDeepPixelsIsLeftAlone) {
  for (uint8_t depth : {uint8_t{25}, uint8_t{32}, uint8_t{255}}) {
    Image image = blank(1, depth);
    image.stride = 77;
    image_set_stride(&image, 320);
    EXPECT_EQ(image.stride, 77);
  }
  image_set_stride(nullptr, 320);  // ignored
}

TEST(ImageStorage, BytesRoundPlanesUpToParagraphs) {
  struct Case {
    uint8_t planes, depth;
    uint16_t stride, height;
    uint32_t expected;
  };
  // Rounding is done per plane: 81 * 350 = 28350 becomes 28352, and four of those make 113408. The
  // 65535-square cases differ only in rounding, 0xFFFE0001 against 0xFFFE0010.
  const Case cases[] = {
      {1, 8, 321, 3, 963},  // one 8-bit plane is not rounded
      {1, 1, 2, 1, 16},
      {4, 1, 81, 350, 113408},
      {4, 1, 80, 350, 112000},
      {1, 8, 320, 200, 64000},
      {1, 1, 81, 480, 38880},
      {1, 2, 81, 200, 16208},
      {2, 8, 3, 1, 32},  // several 8-bit planes are
      {1, 8, 65535, 65535, 0xFFFE0001u},
      {1, 1, 65535, 65535, 0xFFFE0010u},
      {1, 8, 0, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.planes} << "x" << int{c.depth} << " stride "
                                    << c.stride << " height " << c.height);
    Image image = blank(c.planes, c.depth);
    image.stride = c.stride;
    image.height = c.height;
    EXPECT_EQ(image_bytes(&image), c.expected);
  }
  EXPECT_EQ(image_bytes(nullptr), 0u);
}

TEST(ImageStorage, RecordIsEighteenLittleEndianBytes) {
  Image image{};
  uint8_t memory[4];
  image.pixels = memory;
  image.stride = 0x0151;
  image.width = 0x0280;
  image.height = 0x015E;
  image.x_offset = 5;
  image.borrowed = 1;
  image.planes = 4;
  image.depth = 1;
  image.reserved[0] = 0xA1;
  image.reserved[1] = 0xB2;
  image.reserved[2] = 0xC3;
  image.scheme = 2;
  // The filler makes a byte that image_to_record skips show up in the hex text.
  Bytes record(IMAGE_RECORD_BYTES, 0xEE);
  image_to_record(&image, record.data());
  EXPECT_EQ(to_hex(record), "00 00 00 00 51 01 80 02 5E 01 05 01 04 01 A1 B2 C3 02");

  Image back;
  // Starts non-null, so the null checked below can only come from image_from_record.
  back.pixels = memory;
  image_from_record(record.data(), &back);
  EXPECT_EQ(back.pixels, nullptr);
  Bytes again(IMAGE_RECORD_BYTES);
  // Writing the record again compares all the stored fields at once, the reserved bytes included.
  image_to_record(&back, again.data());
  EXPECT_EQ(again, record);
}

TEST(ImageStorage, BlockRequestsRoundUpToParagraphs) {
  SeamGuard seam;
  struct Case {
    uint32_t request;
    uint64_t cap;
    bool served;
  };
  // The caps sit around the rounded size, not the requested one: 17 bytes need 32, and 200001 need
  // 200016, while 200000 is already a multiple of 16.
  const Case cases[] = {
      {17, 31, false}, {17, 32, true}, {16, 16, true},
      {0, 65535, false}, {0, 65536, true},  // nothing asked means 64 KiB
      {200000, 200000, true}, {200001, 200000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.request << " bytes under a cap of " << c.cap);
    dos_reset_seam();
    dos_cap_blocks(c.cap);
    uint8_t* block = block_alloc(dos_memory(), c.request);
    EXPECT_EQ(block != nullptr, c.served);
    if (block != nullptr) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
      block_free(dos_memory(), block);
    }
  }
}

TEST(ImageStorage, BlockBeyondTheLimitIsRefusedNotShrunk) {
  SeamGuard seam;
  EXPECT_EQ(block_alloc(dos_memory(), BLOCK_ALLOC_LIMIT + 1), nullptr);
  EXPECT_EQ(block_alloc(dos_memory(), 0xFFFFFFFFu), nullptr);
  // No call was counted, so the refusal comes before any memory is asked for.
  EXPECT_EQ(dos_calls(DosService::alloc_block), 0u);
}

TEST(ImageStorage, NewLikeCopiesTheLayoutAndOwnsItsMemory) {
  SeamGuard seam;
  Image descriptor = blank(4, 1);
  uint8_t foreign[16];
  descriptor.pixels = foreign;
  descriptor.width = 640;
  descriptor.height = 350;
  descriptor.x_offset = 3;
  // Foreign pixels marked as borrowed are the two things the new image must not take over; the
  // remaining fields are copied as they are.
  descriptor.borrowed = 1;
  descriptor.reserved[1] = 9;
  descriptor.scheme = 2;
  image_set_stride(&descriptor, 640);
  dos_cap_blocks(113408);  // exactly the image's bytes

  Image* image = image_new_like(dos_memory(), &descriptor);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->pixels, foreign);
  EXPECT_EQ(image->borrowed, 0);
  EXPECT_EQ(image->stride, 81);
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 350);
  EXPECT_EQ(image->x_offset, 3);
  EXPECT_EQ(image->reserved[1], 9);
  EXPECT_EQ(image->scheme, 2);
  EXPECT_EQ(image_bytes(image), 113408u);
  image->pixels[113407] = 0x5A;  // the last byte is the image's
  image_destroy(dos_memory(), image);
}

TEST(ImageStorage, NewLikeOfNoWidthGetsSixtyFourKilobytes) {
  SeamGuard seam;
  Image descriptor = blank(1, 8);
  descriptor.height = 200;
  image_set_stride(&descriptor, 0);
  // The image's size is 0, which block_alloc serves as 65,536 bytes, so a cap one byte lower must
  // fail.
  dos_cap_blocks(65535);
  EXPECT_EQ(image_new_like(dos_memory(), &descriptor), nullptr);
  dos_cap_blocks(65536);
  Image* image = image_new_like(dos_memory(), &descriptor);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image_bytes(image), 0u);
  image->pixels[65535] = 1;
  image_destroy(dos_memory(), image);
}

TEST(ImageStorage, NewLikeReturnsNullWhenMemoryRunsOut) {
  SeamGuard seam;
  Image descriptor = blank(1, 8);
  descriptor.width = 320;
  descriptor.height = 200;
  image_set_stride(&descriptor, 320);

  // One byte too few for the descriptor, which is taken first, so the pixel block is never
  // requested.
  dos_cap_heap(sizeof(Image) - 1);
  EXPECT_EQ(image_new_like(dos_memory(), &descriptor), nullptr);
  EXPECT_EQ(dos_calls(DosService::alloc_block), 0u) << "no block without a descriptor";

  dos_reset_seam();
  dos_cap_heap(sizeof(Image));
  // The image needs 320 * 200 = 64000 bytes, so here the descriptor is served and the pixels are
  // not.
  dos_cap_blocks(63999);
  EXPECT_EQ(image_new_like(dos_memory(), &descriptor), nullptr);
  EXPECT_EQ(heap_largest_block(), sizeof(Image)) << "the descriptor went back";
}

TEST(ImageStorage, NewLikeRefusesASizeBeyondThirtyTwoBits) {
  SeamGuard seam;
  // The total is 0x3FFF80040. Cut to 32 bits it would be 0xFFF80040, which is under
  // BLOCK_ALLOC_LIMIT, so only the check for 32 bits stops a block that is too small.
  Image descriptor = blank(4, 1);  // four planes of 0xFFFE0010 bytes
  descriptor.stride = 65535;
  descriptor.height = 65535;
  EXPECT_EQ(image_new_like(dos_memory(), &descriptor), nullptr);
  EXPECT_EQ(dos_calls(DosService::alloc_block), 0u);
}

TEST(ImageStorage, DestroyLeavesBorrowedMemoryAlone) {
  SeamGuard seam;
  Image descriptor = blank(1, 8);
  descriptor.width = 320;
  descriptor.height = 200;
  image_set_stride(&descriptor, 320);
  // Room for one image's pixels at a time, so the second request below succeeds only if the first
  // block came back.
  dos_cap_blocks(64000);

  Image* owner = image_new_like(dos_memory(), &descriptor);
  ASSERT_NE(owner, nullptr);
  image_destroy(dos_memory(), owner);
  uint8_t* block = block_alloc(dos_memory(), 64000);
  ASSERT_NE(block, nullptr) << "an owning image gives its block back";

  // image_destroy gives the descriptor itself back to the heap, so it has to come from there and
  // cannot be a local variable.
  Image* borrower = static_cast<Image*>(heap_alloc(sizeof(Image)));
  ASSERT_NE(borrower, nullptr);
  *borrower = descriptor;
  borrower->pixels = block;
  borrower->borrowed = 1;
  image_destroy(dos_memory(), borrower);
  // The cap is still used up, so even the smallest block is refused; had the borrowed block been
  // freed, this would succeed.
  EXPECT_EQ(block_alloc(dos_memory(), 16), nullptr) << "the borrowed block is still out";
  block[63999] = 1;
  block_free(dos_memory(), block);

  Image* empty = static_cast<Image*>(heap_alloc(sizeof(Image)));
  ASSERT_NE(empty, nullptr);
  *empty = descriptor;
  image_destroy(dos_memory(), empty);  // null pixels: only the descriptor goes
  image_destroy(dos_memory(), nullptr);
}

}  // namespace
