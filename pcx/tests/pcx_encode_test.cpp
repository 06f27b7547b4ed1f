// Runs, lines, header, palette trailer and plane bits of the PCX writer.
#include <gtest/gtest.h>

#include "pcx/pcx.h"
#include "pcx/pcx_internal.h"
#include "pcx/tests/pcx_test_helpers.h"

namespace {

class PcxEncode : public testing::Test {
 protected:
  ScratchDir scratch;
  SeamGuard seam;
  Stream* stream = stream_open("out.pcx", "wb");

  // Closes the stream and gives what it wrote.
  Bytes written() {
    stream_close(stream);
    stream = nullptr;
    return read_bytes("out.pcx");
  }
  void TearDown() override {
    if (stream != nullptr) stream_close(stream);
  }
  // Every byte goes straight to the handle, so the nth write can fail.
  void unbuffered() { ASSERT_EQ(stream_set_buffer(stream, nullptr, STREAM_UNBUFFERED, 0), 0); }
};

TEST_F(PcxEncode, RunsOfOneAndMore) {
  struct Case { uint8_t value; uint16_t count; const char* bytes; };
  const Case cases[] = {{0x05, 1, "05"},    {0xBF, 1, "BF"},     {0xC0, 1, "C1 C0"},   {0xFF, 1, "C1 FF"},
                        {0x05, 2, "C2 05"}, {0x07, 63, "FF 07"}, {0x00, 0, ""}};
  for (const Case& c : cases) {
    ASSERT_EQ(pcx_put_run(stream, c.value, c.count), 1);
  }
  EXPECT_EQ(to_hex(written()), "05 BF C1 C0 C1 FF C2 05 FF 07");
}

TEST_F(PcxEncode, RunsRefused) {
  EXPECT_EQ(pcx_put_run(stream, 1, 64), 0);
  EXPECT_EQ(pcx_put_run(nullptr, 1, 1), 0);
  EXPECT_EQ(written().size(), 0u);
}

TEST_F(PcxEncode, LinesCutRunsAtSixtyThree) {
  struct Case { const char* name; Bytes line; uint8_t planes; const char* bytes; };
  Bytes mixed = hex_bytes("01 01 C5 02 02 02");
  const Case cases[] = {
      {"320 fives", Bytes(320, 5), 1, "FF 05 FF 05 FF 05 FF 05 FF 05 C5 05"},
      {"64 of 0x10", Bytes(64, 0x10), 1, "FF 10 10"},
      {"64 of 0xD0", Bytes(64, 0xD0), 1, "FF D0 C1 D0"},
      {"126 equal", Bytes(126, 9), 1, "FF 09 FF 09"},
      {"127 equal", Bytes(127, 9), 1, "FF 09 FF 09 09"},
      {"mixed", mixed, 1, "C2 01 C1 C5 C3 02"},
      {"one byte", Bytes(1, 0xC0), 1, "C1 C0"},
      {"a pair ends the line", hex_bytes("D0 01 C7 C7"), 1, "C1 D0 01 C2 C7"},
  };
  for (const Case& c : cases) {
    ScratchDir own;
    Stream* out = stream_open("line.pcx", "wb");
    EXPECT_EQ(pcx_write_line(out, c.line.data(), static_cast<uint16_t>(c.line.size() / c.planes), c.planes), 1);
    stream_close(out);
    EXPECT_EQ(to_hex(read_bytes("line.pcx")), c.bytes) << c.name;
  }
}

TEST_F(PcxEncode, ARunCarriesFromOnePlaneIntoTheNext) {
  Bytes planes = hex_bytes("01 02 | 02 03 | 03 03 | 04 05");  // 4 planes of 2 bytes
  ASSERT_EQ(pcx_write_line(stream, planes.data(), 2, 4), 1);
  EXPECT_EQ(to_hex(written()), "01 C2 02 C3 03 04 05");
}

TEST_F(PcxEncode, LinesRefusedWriteNothing) {
  Bytes line(8, 1);
  EXPECT_EQ(pcx_write_line(stream, nullptr, 8, 1), 0);
  EXPECT_EQ(pcx_write_line(stream, line.data(), 0, 1), 0);
  EXPECT_EQ(pcx_write_line(stream, line.data(), 8, 0), 0);
  EXPECT_EQ(pcx_write_line(nullptr, line.data(), 8, 1), 0);
  EXPECT_EQ(written().size(), 0u);
}

TEST_F(PcxEncode, AFailedByteWriteEndsTheLine) {
  unbuffered();
  Bytes line = hex_bytes("01 02 03 04");
  dos_fail_call(DosService::write, 2, DOS_ACCESS_DENIED);
  EXPECT_EQ(pcx_write_line(stream, line.data(), 4, 1), 0);
  EXPECT_EQ(to_hex(written()), "01");
  stream = stream_open("out.pcx", "wb");
  unbuffered();
  dos_short_call(DosService::write, 1, 0);  // a full disk
  EXPECT_EQ(pcx_put_run(stream, 7, 5), 0);
}

TEST_F(PcxEncode, HeaderFields) {
  Bytes triples(768);
  for (size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<uint8_t>(i);
  ASSERT_NE(pcx_write_header(stream, triples.data(), 640, 350, 4, 1, 80), 0);
  Bytes header = written();
  ASSERT_EQ(header.size(), 128u);
  EXPECT_EQ(to_hex(Bytes(header.begin(), header.begin() + 16)),
            "0A 05 01 01 00 00 00 00 7F 02 5D 01 80 02 5E 01");
  EXPECT_EQ(Bytes(header.begin() + 16, header.begin() + 64), Bytes(triples.begin(), triples.begin() + 48));
  EXPECT_EQ(to_hex(Bytes(header.begin() + 64, header.begin() + 70)), "00 04 50 00 01 00");
  EXPECT_EQ(Bytes(header.begin() + 70, header.end()), Bytes(58, 0));
}

TEST_F(PcxEncode, HeaderOfAnEmptyImageWraps) {
  Bytes triples(48, 0);
  ASSERT_NE(pcx_write_header(stream, triples.data(), 0, 0, 1, 8, 0), 0);
  Bytes header = written();
  EXPECT_EQ(get16(header, 8), 0xFFFF);
  EXPECT_EQ(get16(header, 10), 0xFFFF);
}

TEST_F(PcxEncode, HeaderWriteFailure) {
  unbuffered();
  Bytes triples(48, 0);
  dos_fail_call(DosService::write, 1, DOS_ACCESS_DENIED);
  EXPECT_EQ(pcx_write_header(stream, triples.data(), 8, 8, 1, 8, 8), 0);
}

TEST_F(PcxEncode, PaletteTrailer) {
  Bytes triples(768);
  for (size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<uint8_t>(i * 7);
  ASSERT_NE(pcx_write_palette(stream, triples.data()), 0);
  Bytes trailer = written();
  ASSERT_EQ(trailer.size(), 769u);
  EXPECT_EQ(trailer[0], 12);
  EXPECT_EQ(Bytes(trailer.begin() + 1, trailer.end()), triples);
}

TEST_F(PcxEncode, PaletteWriteFailures) {
  Bytes triples(768, 0);
  for (uint32_t nth : {1u, 2u}) {  // the mark, then the triples
    ScratchDir own;
    Stream* out = stream_open("pal.pcx", "wb");
    ASSERT_EQ(stream_set_buffer(out, nullptr, STREAM_UNBUFFERED, 0), 0);
    dos_fail_call(DosService::write, nth, DOS_ACCESS_DENIED);
    EXPECT_EQ(pcx_write_palette(out, triples.data()), 0) << nth;
    stream_close(out);
  }
}

TEST_F(PcxEncode, PlaneBitsSetAndClear) {
  Bytes buffer(4 * 3, 0);
  EXPECT_EQ(plane_set_bits(0x09, 10, buffer.data(), 3, 4), 1);  // planes 0 and 3
  EXPECT_EQ(to_hex(buffer), "00 20 00 00 00 00 00 00 00 00 20 00");
  plane_set_bits(0x0F, 0, buffer.data(), 3, 4);
  plane_set_bits(0x06, 10, buffer.data(), 3, 4);  // bits 0 and 3 go, 1 and 2 come
  EXPECT_EQ(to_hex(buffer), "80 00 00 80 20 00 80 20 00 80 00 00");
  plane_set_bits(0xF0, 0, buffer.data(), 3, 4);   // only the low planes count
  EXPECT_EQ(to_hex(buffer), "00 00 00 00 20 00 00 20 00 00 00 00");
  Bytes one(2, 0xFF);
  plane_set_bits(0, 15, one.data(), 2, 1);
  EXPECT_EQ(to_hex(one), "FF FE");
}

}  // namespace
