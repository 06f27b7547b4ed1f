/*
 * Runs the DOS layer's file and memory calls on real files and blocks and checks their codes,
 * counts and contents. The file tests write and read through create, put and get, which share the
 * handle's one position, so a test that wants back what it wrote seeks or reopens first. Tests
 * that fail calls, shorten counts or cap memory hold a SeamGuard, and the number given for a
 * failing or short call counts from that request on, not from the start of the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/dos_seam.h"
#include "tests/support/test_support.h"

namespace {

uint16_t create(const char* name) {
  uint16_t handle = 0;
  EXPECT_EQ(dos_create(name, 0x8000, &handle), DOS_OK) << name;
  return handle;
}

// An ASSERT needs a function returning void, and it leaves just put: the test that called goes on.
void put(uint16_t handle, const std::string& text) {
  uint16_t done = 0;
  ASSERT_EQ(dos_write(handle, text.data(), static_cast<uint16_t>(text.size()), &done), DOS_OK);
  ASSERT_EQ(done, text.size());
}

std::string get(uint16_t handle, uint16_t count) {
  std::string text(count, '\0');
  uint16_t done = 0;
  EXPECT_EQ(dos_read(handle, text.data(), count, &done), DOS_OK);
  // Cut to the count read, so a short read shows as a shorter string.
  text.resize(done);
  return text;
}

TEST(DosFiles, CreatedFileReadsAndWrites) {
  ScratchDir dir;
  uint16_t handle = create("a.bin");
  put(handle, "hello");
  uint32_t position = 0;
  ASSERT_EQ(dos_tell(handle, &position), DOS_OK);
  EXPECT_EQ(position, 5u);
  ASSERT_EQ(dos_seek(handle, 1), DOS_OK);
  EXPECT_EQ(get(handle, 10), "ello");
  ASSERT_EQ(dos_tell(handle, &position), DOS_OK);
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(get(handle, 10), "");  // 0 at the end of the file
  EXPECT_EQ(dos_close(handle), DOS_OK);
}

TEST(DosFiles, NamesMatchIgnoringCaseAndTakeBothSeparators) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("PICS", 0777), 0);
  write_bytes("PICS/CAT.PIC", {1, 2, 3});
  uint16_t handle = 0;
  ASSERT_EQ(dos_open("pics\\cat.pic", 0, &handle), DOS_OK);
  EXPECT_EQ(get(handle, 8), std::string("\1\2\3"));
  dos_close(handle);

  // Create truncates the file matched ignoring case, and makes no new one.
  uint16_t created = create("pics/Cat.Pic");
  put(created, "x");
  dos_close(created);
  EXPECT_EQ(read_bytes("PICS/CAT.PIC"), Bytes{'x'});
  EXPECT_FALSE(file_exists("pics"));

  // A name with no match is created as given.
  dos_close(create("PICS\\new.st"));
  EXPECT_TRUE(file_exists("PICS/new.st"));
  EXPECT_EQ(dos_delete("pics\\NEW.ST"), DOS_OK);
  EXPECT_FALSE(file_exists("PICS/new.st"));
}

TEST(DosFiles, ExactMatchWinsThenFirstInByteOrder) {
  ScratchDir dir;
  write_bytes("Cat", {'C'});
  write_bytes("cAT", {'a'});
  write_bytes("cat", {'c'});
  uint16_t handle = 0;
  ASSERT_EQ(dos_open("cat", 0, &handle), DOS_OK);
  EXPECT_EQ(get(handle, 1), "c");
  dos_close(handle);
  // No exact match here; capitals have lower byte values than small letters, 0x43 for C against
  // 0x63 for c.
  ASSERT_EQ(dos_open("CAT", 0, &handle), DOS_OK);
  EXPECT_EQ(get(handle, 1), "C");  // "Cat" sorts before "cAT" and "cat"
  dos_close(handle);
}

TEST(DosFiles, LongNamesWork) {
  ScratchDir dir;
  // Far past the 8.3 form of DOS, but within the 255 bytes that common host file systems allow for
  // a name.
  std::string name(200, 'n');
  dos_close(create(name.c_str()));
  uint16_t attributes = 0;
  EXPECT_EQ(dos_get_attributes(name.c_str(), &attributes), DOS_OK);
}

TEST(DosFiles, ErrorsTellMissingFileFromMissingPath) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("d", 0777), 0);
  uint16_t handle = 0, attributes = 0;
  EXPECT_EQ(dos_open("d\\nothing", 0, &handle), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(dos_open("nodir\\nothing", 0, &handle), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(dos_get_attributes("d\\nothing", &attributes), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(dos_get_attributes("nodir\\nothing", &attributes), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(dos_create("nodir\\x", 0x8000, &handle), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(dos_create("d", 0x8000, &handle), DOS_ACCESS_DENIED);
  // A bad access code is reported as such even where the name is a directory.
  EXPECT_EQ(dos_open("d", 7, &handle), DOS_INVALID_ACCESS);
  char byte;
  uint16_t done;
  EXPECT_EQ(dos_read(999, &byte, 1, &done), DOS_INVALID_HANDLE);
  EXPECT_EQ(dos_write(999, &byte, 1, &done), DOS_INVALID_HANDLE);
  EXPECT_EQ(dos_get_attributes("d", &attributes), DOS_OK);
  EXPECT_EQ(attributes & 0x10, 0x10);
}

TEST(DosFiles, HandleInfoTellsAClosedHandle) {
  ScratchDir dir;
  uint16_t handle = create("f"), info = 0;
  EXPECT_EQ(dos_handle_info(handle, &info), DOS_OK);
  dos_close(handle);
  EXPECT_EQ(dos_handle_info(handle, &info), DOS_INVALID_HANDLE);
}

TEST(DosFiles, FullDiskIsAShortCount) {
  uint16_t handle = 0;
  ASSERT_EQ(dos_open("/dev/full", 1, &handle), DOS_OK);
  // Starts at 7 so that the 0 below must come from the call. /dev/full refuses writes for lack of
  // space, which the layer reports as DOS_OK with a short count, the case flush_writes tests its
  // counts for.
  uint16_t done = 7;
  EXPECT_EQ(dos_write(handle, "abc", 3, &done), DOS_OK);
  EXPECT_EQ(done, 0);
  dos_close(handle);
}

TEST(DosSeam, FailsTheNthCallAndShortensCounts) {
  ScratchDir dir;
  SeamGuard seam;
  uint16_t handle = create("f");
  // The second write fails and leaves nothing, so the file holds "abef" and, after the write cut
  // to one byte, "abefg".
  dos_fail_call(DosService::write, 2, DOS_ACCESS_DENIED);
  uint16_t done = 0;
  EXPECT_EQ(dos_write(handle, "ab", 2, &done), DOS_OK);
  EXPECT_EQ(dos_write(handle, "cd", 2, &done), DOS_ACCESS_DENIED);
  EXPECT_EQ(dos_write(handle, "ef", 2, &done), DOS_OK);
  dos_short_call(DosService::write, 1, 1);
  EXPECT_EQ(dos_write(handle, "gh", 2, &done), DOS_OK);
  EXPECT_EQ(done, 1);
  dos_seek(handle, 0);
  dos_short_call(DosService::read, 1, 3);
  EXPECT_EQ(get(handle, 10), "abe");
  // Counts the refused and the shortened write too.
  EXPECT_EQ(dos_calls(DosService::write), 4u);
  dos_fail_call(DosService::open, 1, DOS_FILE_NOT_FOUND);
  uint16_t other = 0;
  EXPECT_EQ(dos_open("f", 0, &other), DOS_FILE_NOT_FOUND);
  dos_close(handle);
}

TEST(DosMemory, BlocksAreClearedAndCapped) {
  SeamGuard seam;
  auto* block = static_cast<uint8_t*>(dos_alloc_paragraphs(4096));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  for (int i = 0; i < 4096 * 16; ++i) ASSERT_EQ(block[i], 0) << i;
  // The cap is in bytes, 1024 being 64 paragraphs of 16: 65 are refused, 64 use it up and one more
  // fails. The 65536 bytes already held do not count against it.
  dos_cap_blocks(1024);
  EXPECT_EQ(dos_alloc_paragraphs(65), nullptr);
  void* small = dos_alloc_paragraphs(64);
  EXPECT_NE(small, nullptr);
  EXPECT_EQ(dos_alloc_paragraphs(1), nullptr);
  dos_free_block(small);
  dos_free_block(block);
  dos_fail_call(DosService::alloc_block, 1, DOS_NO_MEMORY);
  EXPECT_EQ(dos_alloc_paragraphs(1), nullptr);
}

// The fuzz harness's check for bytes read before they are written.
TEST(DosMemory, HeapPoisonFillsNewHeapMemoryOnly) {
  dos_poison_heap(0xA5);
  auto* heap = static_cast<uint8_t*>(heap_alloc(100));
  auto* block = static_cast<uint8_t*>(dos_alloc_paragraphs(8));
  // Turned off before the checks: a failed ASSERT leaves the test at once, and later tests would
  // get poisoned memory.
  dos_poison_heap(-1);
  ASSERT_NE(heap, nullptr);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(heap[i], 0xA5) << i;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(block[i], 0) << i;  // blocks stay cleared
  heap_free(heap);
  dos_free_block(block);
}

// Pixel blocks of many megabytes take another way to memory; the same rules hold.
TEST(DosMemory, BigBlocksAreClearedToTheLastByte) {
  SeamGuard seam;
  for (uint32_t paragraphs : {262144u, 393217u}) {  // 4 MiB; 6 MiB and a paragraph
    auto* block = static_cast<uint8_t*>(dos_alloc_paragraphs(paragraphs));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    const size_t bytes = size_t{paragraphs} * 16;
    // A step of 4093 is just under 4096, so each 4 KiB page is looked at, at a shifting offset.
    for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[bytes - 1], 0);
    block[bytes - 1] = 1;
    dos_cap_blocks(bytes - 1);
    EXPECT_EQ(dos_alloc_paragraphs(paragraphs), nullptr);
    dos_free_block(block);
    // Lifts the cap, which would otherwise refuse the larger block in the next round.
    dos_reset_seam();
  }
}

TEST(DosMemory, HeapCapBoundsTheLargestBlock) {
  SeamGuard seam;
  dos_cap_heap(700);
  EXPECT_EQ(heap_largest_block(), 700u);
  void* a = heap_alloc(600);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(heap_largest_block(), 100u);
  EXPECT_EQ(heap_alloc(101), nullptr);
  heap_free(a);
  // The cap is on live bytes: freeing the 600 makes the whole 700 available again.
  EXPECT_NE(a = heap_alloc(700), nullptr);
  heap_free(a);
}

}  // namespace
