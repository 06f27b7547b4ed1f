// The C interface: every kind in and out, its failures as statuses with the
// program's messages, memory running out at every allocation, cancels,
// threads, and a host process left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capi/capi_internal.h"
#include "capi/vmconvrt.h"
#include "tools/fixtures.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Builds a 37 x 9 picture file of 2^(planes * depth) colours: 16 for 4 planes of 1 bit, 256 for
// one of 8. A width of 37 does not fill whole bytes in the layouts with several pixels to a byte.
Bytes picture_file(uint8_t planes, uint8_t depth, uint8_t scheme) {
  const uint32_t colors = 1u << (planes * depth);
  std::vector<uint8_t> values = noise_pixels(37 * 9, 5, colors);
  // Four of every seven pixels get the highest index, so the data has both runs and noise.
  for (size_t i = 0; i < values.size(); ++i)
    if (i % 7 < 4) values[i] = static_cast<uint8_t>(colors - 1);
  return encode_picture(layout_image(37, 9, planes, depth, scheme, values), ramp_map(colors));
}

// The version-2 input of these tests, 40 x 24 pixels. It decodes to 256 colours, or to 16 when
// reduced colours are asked for.
Bytes v2_file() { return encode_v2(v2_drawing(40, 24, 2, 0x10)); }

struct Decoded {
  int status;
  vmc_picture* picture = nullptr;
  std::string message;
};

// Calls the public decode and gathers what it returns. The caller must free the picture. The
// buffer begins as "untouched", so a test can see whether the call wrote a message.
Decoded decode(const Bytes& bytes, const vmc_options* options = nullptr) {
  Decoded d;
  char message[256] = "untouched";
  d.status = vmc_decode(bytes.data(), bytes.size(), options, &d.picture, message, sizeof message);
  d.message = message;
  return d;
}

// Copies the library's block into a vector and frees it at once, so tests have no block to look
// after. It uses EXPECT because the ASSERT macros cannot stand in a function that returns a value;
// a failure is recorded and the test goes on.
Bytes encode(const vmc_picture* picture, int format) {
  void* data = nullptr;
  size_t size = 0;
  char message[256] = "";
  EXPECT_EQ(vmc_encode(picture, format, nullptr, &data, &size, message, sizeof message), VMC_OK) << message;
  Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  vmc_free(data);
  return bytes;
}

// Every row's indices and the palette: what a picture shows.
struct Pixels {
  uint32_t width, height;
  int layout;
  Bytes indices, palette;
  bool operator==(const Pixels&) const = default;
};
// Reads the pixels twice, row by row and as a whole, and requires both to agree. The result is a
// copy, so it can be compared after the picture is freed.
Pixels pixels_of(const vmc_picture* picture) {
  Pixels p{vmc_width(picture), vmc_height(picture), vmc_layout(picture), {}, {}};
  p.indices.resize(size_t{p.width} * p.height);
  for (uint32_t y = 0; y < p.height; ++y) EXPECT_EQ(vmc_row(picture, y, p.indices.data() + size_t{y} * p.width), VMC_OK);
  // One byte more than the picture, with a value that must survive the call.
  Bytes whole(p.indices.size() + 1, 0xEE);
  EXPECT_EQ(vmc_indices(picture, whole.data()), VMC_OK);
  EXPECT_EQ(whole.back(), 0xEE);  // not a byte past the picture
  whole.pop_back();
  EXPECT_EQ(whole, p.indices);
  p.palette.resize(768);
  // The first size is room for the largest palette, 256 x 3 bytes. It then shrinks to the entries
  // the call reports: 16 give 48 bytes.
  p.palette.resize(3 * vmc_palette(picture, p.palette.data()));
  return p;
}

TEST(CInterface, IdentifiesEveryKindByItsFirstBytes) {
  struct Case {
    Bytes bytes;
    int format;
  };
  Bytes pcx(128, 0);
  // The first bytes of a PCX header: its mark 10, version 5, run-length coding and 8 bits a pixel.
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Zeros after the signature bring the length to 16, so the kind must be told from the signature
  // alone, with no valid file behind it.
  png.resize(16);
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  gif.resize(16);
  Bytes tiff = {'I', 'I', '*', 0};
  tiff.resize(16);
  const Case cases[] = {
      {v2_file(), VMC_FORMAT_V2}, {picture_file(1, 8, 0), VMC_FORMAT_PICTURE}, {pcx, VMC_FORMAT_PCX},
      {png, VMC_FORMAT_PNG},      {gif, VMC_FORMAT_GIF},                      {tiff, VMC_FORMAT_TIFF},
      {Bytes(16, 'x'), VMC_FORMAT_UNKNOWN}, {Bytes{0xEF, 0xBE}, VMC_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(vmc_identify(c.bytes.data(), c.bytes.size()), c.format);
  // A null pointer must not be read even when the size given with it is not 0.
  EXPECT_EQ(vmc_identify(nullptr, 100), VMC_FORMAT_UNKNOWN);
}

TEST(CInterface, EveryLayoutGoesThroughEveryFormatAndBack) {
  struct Layout {
    uint8_t planes, depth;
    int layout;
  };
  const Layout layouts[] = {{1, 8, VMC_LAYOUT_8BIT}, {4, 1, VMC_LAYOUT_4PLANE}, {1, 1, VMC_LAYOUT_1BIT},
                            {1, 2, VMC_LAYOUT_2BIT}};
  for (const Layout& l : layouts) {
    for (uint8_t scheme : {0, 2}) {
      SCOPED_TRACE(testing::Message() << int{l.planes} << "x" << int{l.depth} << " scheme " << int{scheme});
      Decoded d = decode(picture_file(l.planes, l.depth, scheme));
      ASSERT_EQ(d.status, VMC_OK) << d.message;
      EXPECT_EQ(d.message, "untouched");  // nothing written on success
      const Pixels original = pixels_of(d.picture);
      EXPECT_EQ(original.layout, l.layout);
      // Three bytes for each of 2^bits entries: 3 << 8 is 768 and 3 << 1 is 6.
      EXPECT_EQ(original.palette.size(), 3u << (l.planes * l.depth));
      // These four are decoded again and must give the same size, layout, indices and palette.
      // TIFF is left out of the loop; below, its output is only identified.
      for (int format : {VMC_FORMAT_PICTURE, VMC_FORMAT_PCX, VMC_FORMAT_PNG, VMC_FORMAT_GIF}) {
        Decoded back = decode(encode(d.picture, format));
        ASSERT_EQ(back.status, VMC_OK) << format << ": " << back.message;
        EXPECT_EQ(pixels_of(back.picture), original) << format;
        vmc_picture_free(back.picture);
      }
      const Bytes tiff = encode(d.picture, VMC_FORMAT_TIFF);
      EXPECT_EQ(vmc_identify(tiff.data(), tiff.size()), VMC_FORMAT_TIFF);
      vmc_picture_free(d.picture);
    }
  }
}

TEST(CInterface, AProbeTellsWhatADecodeGivesWithoutThePixels) {
  vmc_options reduced;
  vmc_options_init(&reduced);
  reduced.reduced_colors = 1;
  struct Case {
    Bytes bytes;
    const vmc_options* options;
  };
  // The version-2 file comes twice because its layout and palette depend on the options: the probe
  // must follow reduced_colors as the decode does.
  const Case cases[] = {{picture_file(1, 8, 2), nullptr}, {picture_file(4, 1, 0), nullptr},
                        {picture_file(1, 1, 2), nullptr}, {picture_file(1, 2, 0), nullptr},
                        {v2_file(), nullptr},            {v2_file(), &reduced}};
  for (const Case& c : cases) {
    Decoded d = decode(c.bytes, c.options);
    ASSERT_EQ(d.status, VMC_OK);
    const Pixels decoded = pixels_of(d.picture);
    vmc_picture_free(d.picture);
    // A version-2 picture's header alone is enough.
    Bytes cut = c.bytes;
    // The other kinds are probed with all their bytes. The decode above used the full file, so its
    // result still serves as the measure for the 18 bytes.
    if (vmc_identify(cut.data(), cut.size()) == VMC_FORMAT_V2) cut.resize(18);
    vmc_header header;
    ASSERT_EQ(vmc_probe(cut.data(), cut.size(), c.options, &header, nullptr, 0), VMC_OK);
    EXPECT_EQ(header.width, decoded.width);
    EXPECT_EQ(header.height, decoded.height);
    EXPECT_EQ(header.layout, decoded.layout);
    // Only the entries in use are compared, 3 bytes each; nothing is asked of the rest of
    // header.rgb.
    EXPECT_EQ(Bytes(header.rgb, header.rgb + 3 * header.entries), decoded.palette);
  }
  char message[128];
  vmc_header header;
  const Bytes junk(16, 'x');
  EXPECT_EQ(vmc_probe(junk.data(), junk.size(), nullptr, &header, message, sizeof message), VMC_ERROR_FORMAT);
  EXPECT_STREQ(message, "Could not identify file input.\n");
}

TEST(CInterface, VersionTwoPicturesTakeTheColourOption) {
  vmc_options options;
  vmc_options_init(&options);
  // The size written by vmc_options_init tells the library which fields the caller's struct has;
  // the shorter struct in the next test relies on it.
  EXPECT_EQ(options.size, sizeof options);
  for (int reduced : {0, 1}) {
    options.reduced_colors = reduced;
    Decoded d = decode(v2_file(), &options);
    ASSERT_EQ(d.status, VMC_OK) << d.message;
    EXPECT_EQ(vmc_layout(d.picture), reduced ? VMC_LAYOUT_4PLANE : VMC_LAYOUT_8BIT);
    // With a null buffer the call only returns the number of entries.
    EXPECT_EQ(vmc_palette(d.picture, nullptr), reduced ? 16u : 256u);
    vmc_picture_free(d.picture);
  }
}

TEST(CInterface, FailuresAreStatusesWithTheProgramsMessages) {
  vmc_options named;
  vmc_options_init(&named);
  named.name = "house.st";
  Bytes cut = picture_file(1, 8, 0);
  // Keeps the first 74 bytes, far fewer than the 333 pixels of an 8-bit picture stored without
  // runs.
  cut.resize(16 + 18 + 40);
  Decoded d = decode(cut, &named);
  EXPECT_EQ(d.status, VMC_ERROR_FORMAT);
  EXPECT_EQ(d.message, "could not load input file house.st.\n");
  EXPECT_EQ(d.picture, nullptr);

  // No options are passed here, so the message uses the default name, input. The failed decode
  // before left no picture, so d can be overwritten.
  d = decode(Bytes(16, 'x'));
  EXPECT_EQ(d.status, VMC_ERROR_FORMAT);
  EXPECT_EQ(d.message, "Could not identify file input.\n");

  vmc_options small;
  vmc_options_init(&small);
  // The picture has 40 x 24 = 960 pixels, well over this.
  small.max_pixels = 100;
  d = decode(v2_file(), &small);
  EXPECT_EQ(d.status, VMC_ERROR_LIMIT);
  EXPECT_EQ(d.message.rfind("input: a picture of 40 x 24 pixels is over the limit of 100 pixels.", 0), 0u);

  // An older caller's shorter struct: the fields past its size are the defaults.
  vmc_options old = small;
  // max_pixels still holds 100, but now lies beyond the stated size. The 960 pixels decode, which
  // shows that the field was not read.
  old.size = offsetof(vmc_options, max_pixels);
  Decoded defaults = decode(v2_file(), &old);
  EXPECT_EQ(defaults.status, VMC_OK);
  vmc_picture_free(defaults.picture);

  char message[8];
  vmc_picture* picture = nullptr;
  EXPECT_EQ(vmc_decode(nullptr, 5, nullptr, &picture, message, sizeof message), VMC_ERROR_ARGUMENT);
  EXPECT_EQ(std::string(message).size(), 7u);  // cut short, always terminated
  // There is nowhere to put the picture, and no message buffer either: a null message with size 0
  // is allowed, and the status alone tells.
  EXPECT_EQ(vmc_decode(cut.data(), cut.size(), nullptr, nullptr, nullptr, 0), VMC_ERROR_ARGUMENT);
}

// The object itself is --info=json's (tests/e2e/info_test.cpp); here, the
// call around it.
TEST(CInterface, InfoIsOneObjectOrAStatusWithJsonUntouched) {
  const Bytes picture = picture_file(1, 8, 2);
  char json[4096] = "untouched", message[256] = "";
  ASSERT_EQ(vmc_info(picture.data(), picture.size(), nullptr, json, sizeof json, message, sizeof message), VMC_OK);
  const std::string object = json;
  EXPECT_EQ(object.rfind("{\"file\": \"input\", \"kind\": \"picture\", ", 0), 0u) << object;
  EXPECT_EQ(object.back(), '}');

  // The call before filled json, so the mark is set again to show that the next one leaves it
  // alone.
  std::strcpy(json, "untouched");
  // A buffer of exactly the object's length has no room for the final 0 and is refused, not filled
  // with a shortened object. One byte more, tried below, is enough.
  EXPECT_EQ(vmc_info(picture.data(), picture.size(), nullptr, json, object.size(), message, sizeof message),
            VMC_ERROR_ARGUMENT);
  EXPECT_EQ(std::string(message), "the object takes " + std::to_string(object.size()) +
                                      " bytes and its terminating 0; json_size is " + std::to_string(object.size()) +
                                      ".\n");
  EXPECT_STREQ(json, "untouched");
  EXPECT_EQ(vmc_info(picture.data(), picture.size(), nullptr, json, object.size() + 1, message, sizeof message), VMC_OK);
  EXPECT_EQ(json, object);

  const Bytes cut(picture.begin(), picture.begin() + 40);
  vmc_options options;
  vmc_options_init(&options);
  options.name = "cut.st";
  std::strcpy(json, "untouched");
  EXPECT_EQ(vmc_info(cut.data(), cut.size(), &options, json, sizeof json, message, sizeof message), VMC_ERROR_FORMAT);
  EXPECT_STREQ(message, "could not load input file cut.st.\n");
  EXPECT_STREQ(json, "untouched");
  // A null buffer that claims 10 bytes is a wrong argument, even though the picture itself is
  // good.
  EXPECT_EQ(vmc_info(picture.data(), picture.size(), nullptr, nullptr, 10, message, sizeof message), VMC_ERROR_ARGUMENT);
}

TEST(CInterface, AWriterThatCannotHoldThePictureSaysSo) {
  const uint8_t nothing[1] = {0};
  vmc_picture* empty = nullptr;
  // A picture without pixels can be made, here with no palette either. The refusal comes only from
  // a writer whose format cannot hold it.
  ASSERT_EQ(vmc_picture_new(0, 3, VMC_LAYOUT_8BIT, nothing, nullptr, 0, &empty, nullptr, 0), VMC_OK);
  void* data = nullptr;
  size_t size = 0;
  char message[128];
  EXPECT_EQ(vmc_encode(empty, VMC_FORMAT_PNG, nullptr, &data, &size, message, sizeof message), VMC_ERROR_UNSUPPORTED);
  EXPECT_STREQ(message, "cannot write a picture of 0 x 3 pixels as PNG.\n");
  EXPECT_EQ(data, nullptr);
  // Version 2 is read but not written, so asking for it is a wrong argument and not an unsupported
  // picture.
  EXPECT_EQ(vmc_encode(empty, VMC_FORMAT_V2, nullptr, &data, &size, nullptr, 0), VMC_ERROR_ARGUMENT);
  vmc_picture_free(empty);
}

TEST(CInterface, NewPicturesKeepTheirIndicesAndPalette) {
  const uint8_t indices[] = {0, 1, 2, 3, 3, 2, 1, 0};
  // The last colour shows the loss. Each value drops its two low bits and gets its highest ones
  // back in their place: 3 becomes level 0 and then 0, while 4 and 5 both become level 1 and then
  // 4. 130 is level 32, given back as 128 + 2, so it survives.
  const uint8_t rgb[] = {0, 0, 0, 255, 255, 255, 8, 130, 251, 3, 4, 5};
  vmc_picture* picture = nullptr;
  ASSERT_EQ(vmc_picture_new(4, 2, VMC_LAYOUT_2BIT, indices, rgb, 4, &picture, nullptr, 0), VMC_OK);
  const Pixels p = pixels_of(picture);
  EXPECT_EQ(p.indices, Bytes(indices, indices + 8));
  // Kept as 6-bit levels and given back by the PNG rule.
  EXPECT_EQ(p.palette, Bytes({0, 0, 0, 255, 255, 255, 8, 130, 251, 0, 4, 4}));
  uint8_t row[8];
  EXPECT_EQ(vmc_indices(picture, nullptr), VMC_ERROR_ARGUMENT);
  EXPECT_EQ(vmc_indices(nullptr, row), VMC_ERROR_ARGUMENT);
  vmc_picture_free(picture);
  // One above what 2 bits can hold, and also one past the last of the four palette entries.
  const uint8_t too_high[] = {4};
  EXPECT_EQ(vmc_picture_new(1, 1, VMC_LAYOUT_2BIT, too_high, rgb, 4, &picture, nullptr, 0), VMC_ERROR_ARGUMENT);
  // The array holds a single index, so the side has to be refused before 70000 of them are read.
  // The same goes for the 257 entries below, as rgb has only 12 bytes.
  EXPECT_EQ(vmc_picture_new(70000, 1, VMC_LAYOUT_8BIT, too_high, rgb, 4, &picture, nullptr, 0), VMC_ERROR_ARGUMENT);
  EXPECT_EQ(vmc_picture_new(1, 1, 9, too_high, rgb, 4, &picture, nullptr, 0), VMC_ERROR_ARGUMENT);
  EXPECT_EQ(vmc_picture_new(1, 1, VMC_LAYOUT_8BIT, too_high, rgb, 257, &picture, nullptr, 0), VMC_ERROR_ARGUMENT);
}

// Memory that refuses its nth request and counts what is outstanding.
struct FailingMemory {
  // The context points at this very object, so it must stay in place for as long as a picture or
  // block taken through it exists.
  Memory memory{this, take, give};
  int refuse_at = 0;  // 0: never
  // Counts every request, the refused one included. A run that ends with taken below refuse_at
  // never reached the refusal.
  int taken = 0;
  std::atomic<long> outstanding{0};

  static void* take(void* context, Pool pool, size_t bytes) {
    auto* m = static_cast<FailingMemory*>(context);
    // Counting starts at 1, so a refuse_at of 0 matches nothing. Only that one request fails;
    // later ones succeed, so code that carries on after the refusal would show up as a wrong
    // status.
    if (++m->taken == m->refuse_at) return nullptr;
    ++m->outstanding;
    return system_memory()->take(nullptr, pool, bytes);
  }
  static void give(void* context, Pool pool, void* block) {
    --static_cast<FailingMemory*>(context)->outstanding;
    system_memory()->give(nullptr, pool, block);
  }
};

// Refuses request 1, then 2, and so on, with fresh memory for each round, until a conversion makes
// fewer requests than n. If it needs 5, rounds 1 to 5 must fail and round 6 runs to its end.
TEST(CInterface, EveryAllocationFailingInTurnIsAMemoryFailureThatLeavesNothing) {
  const Bytes inputs[] = {v2_file(), picture_file(1, 8, 2), picture_file(4, 1, 0)};
  for (const Bytes& input : inputs) {
    for (int format : {VMC_FORMAT_PICTURE, VMC_FORMAT_PCX, VMC_FORMAT_PNG, VMC_FORMAT_GIF, VMC_FORMAT_TIFF}) {
      for (int n = 1;; ++n) {
        FailingMemory memory;
        memory.refuse_at = n;
        vmc_picture* picture = nullptr;
        int status = vmc_decode_with(&memory.memory, input.data(), input.size(), nullptr, &picture, nullptr, 0);
        void* data = nullptr;
        size_t size = 0;
        if (status == VMC_OK) {
          status = vmc_encode_with(&memory.memory, picture, format, nullptr, &data, &size, nullptr, 0);
          // The block came from the test's memory and must return to it, from the same pool, or
          // the count would not come back to 0.
          if (status == VMC_OK) memory_give(&memory.memory, Pool::heap, data);
          vmc_picture_free(picture);
        }
        // Stands before the break, so the last round, in which nothing was refused, is checked for
        // leftover blocks too.
        EXPECT_EQ(memory.outstanding, 0) << "refusal " << n << ", format " << format;
        if (memory.taken < n) break;  // every allocation has been refused once
        EXPECT_EQ(status, VMC_ERROR_MEMORY) << "refusal " << n << ", format " << format;
      }
    }
  }
}

// The same for a picture made from indices and for the --info object.
TEST(CInterface, MakingAPictureAndTellingOneFailCleanlyAtEveryRefusal) {
  const Bytes input = picture_file(1, 8, 2);
  // 40 x 30 indices, all 3, the highest a 2-bit layout can hold.
  const std::vector<uint8_t> indices(40 * 30, 3);
  const uint8_t rgb[12] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
  using Call = int (*)(FailingMemory*, const Bytes&, const std::vector<uint8_t>&, const uint8_t*);
  // The two calls share one signature so that one loop can drive both; each ignores the parameters
  // it has no use for. They capture nothing, which is what lets them become plain function
  // pointers.
  const Call calls[] = {
      [](FailingMemory* m, const Bytes&, const std::vector<uint8_t>& idx, const uint8_t* colours) {
        vmc_picture* picture = nullptr;
        const int status = vmc_picture_new_with(&m->memory, 40, 30, VMC_LAYOUT_2BIT, idx.data(), colours, 4, &picture,
                                                nullptr, 0);
        vmc_picture_free(picture);
        return status;
      },
      [](FailingMemory* m, const Bytes& file, const std::vector<uint8_t>&, const uint8_t*) {
        char json[4096];
        return vmc_info_with(&m->memory, file.data(), file.size(), nullptr, json, sizeof json, nullptr, 0);
      },
  };
  for (const Call call : calls) {
    for (int n = 1;; ++n) {
      FailingMemory memory;
      memory.refuse_at = n;
      const int status = call(&memory, input, indices, rgb);
      EXPECT_EQ(memory.outstanding, 0) << "refusal " << n;
      if (memory.taken < n) {
        // The round without a refusal must succeed; otherwise a call that always failed would pass
        // the loop.
        EXPECT_EQ(status, VMC_OK);
        break;
      }
      EXPECT_EQ(status, VMC_ERROR_MEMORY) << "refusal " << n;
    }
  }
}

TEST(CInterface, AProgressCallbackCancelsAndNothingIsLeft) {
  struct Count {
    int calls = 0;
    int stop_at;
  } count{0, 3};
  vmc_options options;
  vmc_options_init(&options);
  options.user = &count;
  // A lambda without captures serves as the C callback and gets its state through user. Any result
  // but 0 cancels: here the third call returns 1.
  options.progress = [](void* user, uint32_t, uint32_t) {
    auto* c = static_cast<Count*>(user);
    return ++c->calls == c->stop_at ? 1 : 0;
  };
  FailingMemory memory;
  vmc_picture* picture = nullptr;
  const Bytes v2 = v2_file();
  char message[64];
  EXPECT_EQ(vmc_decode_with(&memory.memory, v2.data(), v2.size(), &options, &picture, message, sizeof message),
            VMC_ERROR_CANCELLED);
  EXPECT_STREQ(message, "conversion cancelled.\n");
  // Exactly three: after the answer to cancel, the callback must not be called again.
  EXPECT_EQ(count.calls, 3);
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(memory.outstanding, 0);
}

TEST(CInterface, ThreadsConvertTheSameBytesAsOne) {
  const Bytes inputs[] = {v2_file(), picture_file(1, 8, 2), picture_file(4, 1, 0), picture_file(1, 1, 2),
                          picture_file(1, 2, 0)};
  const int formats[] = {VMC_FORMAT_PICTURE, VMC_FORMAT_PCX, VMC_FORMAT_PNG, VMC_FORMAT_GIF, VMC_FORMAT_TIFF};
  // Each k from 0 to 24 is one pair of input and format: k = 7 takes input 2 and format 1, PCX.
  // Everything it makes is its own; the inputs are only read, so threads can share it.
  const auto convert = [&](int k) {
    Decoded d = decode(inputs[k % 5]);
    Bytes out = d.status == VMC_OK ? encode(d.picture, formats[(k / 5) % 5]) : Bytes{};
    vmc_picture_free(d.picture);
    return out;
  };
  std::vector<Bytes> expected;
  // Made by one thread before the others start, and only read by them afterwards.
  for (int k = 0; k < 25; ++k) expected.push_back(convert(k));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // 7 and 25 have no common factor, so every thread meets all 25 pairs, 8 times each in its
        // 200 rounds. Adding t starts each thread on a different pair, so different conversions
        // overlap.
        const int k = (i * 7 + t) % 25;
        if (convert(k) != expected[k]) ++mismatches;
      }
    });
  }
  // All threads must have ended before the count is read and before the data they refer to goes
  // away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

// What a process has that a library must leave alone.
struct ProcessState {
  // The handlers are kept in the order of the signals array in process_state.
  void (*handlers[4])(int);
  struct stat consoles[3];
  size_t descriptors;  // open, the listing's own included
};
ProcessState process_state() {
  // The braces set everything to 0, which the descriptor count below starts from.
  ProcessState state{};
  const int signals[] = {SIGPIPE, SIGTERM, SIGHUP, SIGALRM};
  for (int i = 0; i < 4; ++i) {
    struct sigaction action {};
    // With a null new action the call only reads the present one, so looking does not change the
    // process.
    sigaction(signals[i], nullptr, &action);
    state.handlers[i] = action.sa_handler;
  }
  for (int fd = 0; fd < 3; ++fd) fstat(fd, &state.consoles[fd]);
  // Each entry is one open descriptor. The listing opens one itself, but does so in both
  // snapshots, so it does not upset the comparison.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++state.descriptors;
  return state;
}

TEST(CInterface, AHostProcessKeepsItsSignalsDescriptorsAndConsole) {
  // Taken before the capture starts, as the later snapshot is taken after it ends: capturing
  // redirects descriptors 1 and 2, which would otherwise look like a change made by the library.
  const ProcessState before = process_state();
  CaptureStdout();
  CaptureStderr();
  // The third input is of no known kind, so a failed decode must leave the console quiet as well;
  // its reason goes only into the message buffer.
  for (const Bytes& input : {v2_file(), picture_file(1, 8, 2), Bytes(40, 'x')}) {
    Decoded d = decode(input);
    for (int format : {VMC_FORMAT_PICTURE, VMC_FORMAT_PCX, VMC_FORMAT_PNG, VMC_FORMAT_GIF, VMC_FORMAT_TIFF}) {
      if (d.status == VMC_OK) encode(d.picture, format);
    }
    vmc_picture_free(d.picture);
  }
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
  const ProcessState after = process_state();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after.handlers[i], before.handlers[i]) << i;
  for (int fd = 0; fd < 3; ++fd) {
    // Inode and device together name a file, so a console descriptor that was closed and opened on
    // something else would be noticed.
    EXPECT_EQ(after.consoles[fd].st_ino, before.consoles[fd].st_ino) << fd;
    EXPECT_EQ(after.consoles[fd].st_dev, before.consoles[fd].st_dev) << fd;
  }
  EXPECT_EQ(after.descriptors, before.descriptors);
}

}  // namespace
