// A reader of today's formats under every check the harness has: messages,
// slots, handles, memory never written, platform faults, and the way out
// through every writer.
#include "fuzz/reader_target.h"

#include "fuzz/harness.h"
#include "fuzz/writers.h"

namespace fuzz {
namespace {

// Runs one fuzzed input through a file reader several times and compares the outcomes. run_reader
// writes the bytes to the target's scratch file, reads it twice over differently filled memory,
// and passes an accepted image on to the round trip and the writers. Refused or accepted, the
// input is then read again with a fault armed, and that outcome is held against the first read,
// whose slots therefore stay alive until the end. reader_setup has to run before the first input.
Result read(const ReaderTarget& target, Slots* slots, int poison) {
  run_begin();
  dos_poison_heap(poison);
  const Result result = target.read(target.input, &slots->image, &slots->map);
  dos_poison_heap(-1);
  expect_released();
  if (failed(result)) FUZZ_CHECK(slots->image == nullptr && slots->map == nullptr, "a failed read left a slot filled");
  return result;
}

// A read that meets one platform fault fails with a message of its own, or
// gives what the clean read gave.
void check_faulty_read(const ReaderTarget& target, const Slots& clean, uint32_t hash) {
  // The counts must be of this one read, as pick_fault chooses among the calls made since. Without
  // a call to fail there is nothing to test, and the function returns early.
  start_counting();
  Slots counted;
  const bool counted_ok = !failed(target.read(target.input, &counted.image, &counted.map));
  release(&counted);
  const Fault fault = pick_fault(hash);
  if (!fault.valid) return;
  arm_fault(fault);
  Slots faulty;
  const Result result = target.read(target.input, &faulty.image, &faulty.map);
  disarm_faults();
  expect_released();
  if (failed(result)) {
    FUZZ_CHECK(faulty.image == nullptr && faulty.map == nullptr, "a read that met a fault left a slot filled");
    FUZZ_CHECK(format_is_one_of(result.format, target.messages), "a read that met a fault failed with \"%s\"",
               result.format);
  } else {
    // For a refused input the clean slots are null, so a success here is a finding.
    FUZZ_CHECK(counted_ok && clean.image != nullptr, "a read succeeded only when a fault was armed");
    FUZZ_CHECK(same_image(clean.image, faulty.image) && same_map(clean.map, faulty.map),
               "a read that met a fault gave another image or colour map");
  }
  release(&faulty);
  run_begin();
}

}  // namespace

void reader_setup(ReaderTarget* target) {
  setup();
  // The bare name is replaced by its full path, so this may run just once per target. scratch_file
  // fails until the scratch directory exists, hence setup first.
  target->input = scratch_file(target->input);
  set_pixel_limit(MAX_PIXELS);
}

int run_reader(const ReaderTarget& target, const uint8_t* data, size_t size) {
  write_file(target.input, data, size);
  const uint32_t hash = hash_bytes(data, size);
  Slots first, second;
  const Result result = read(target, &first, 0x00);
  const Result again = read(target, &second, 0xFF);
  FUZZ_CHECK(failed(result) == failed(again) && result.message == again.message,
             "the reader said \"%s\", and \"%s\" when fresh memory held other bytes", result.message.c_str(),
             again.message.c_str());
  if (failed(result)) {
    // It is the format that is looked up, not the finished message, so values filled into the text
    // do not matter.
    FUZZ_CHECK(format_is_one_of(result.format, target.messages), "the reader failed with \"%s\"", result.format);
    check_faulty_read(target, first, hash);
    return 0;
  }
  FUZZ_CHECK(image_index_bits(first.image) != 0 && first.map->count <= 256,
             "the reader gave a %u x %u layout or a map of %u entries", first.image->planes, first.image->depth,
             first.map->count);
  FUZZ_CHECK(same_image(first.image, second.image) && same_map(first.map, second.map),
             "the image or map read depends on what fresh memory held");
  release(&second);
  check_picture_round_trip(first.image, first.map);
  check_writers(first.image, first.map, hash);
  // The changed hash keeps this choice of fault from being tied to the hash that check_writers was
  // given.
  check_faulty_read(target, first, hash ^ 0x9E3779B9u);
  release(&first);
  return 0;
}

}  // namespace fuzz
