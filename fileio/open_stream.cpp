// Buffered streams with the largest buffer the heap grants, and the progress
// line of the conversions.
#include "dos/dos.h"
#include "fileio/fileio_internal.h"

namespace {

constexpr uint16_t SMALLEST_TRIAL = 512;

bool granted(Stream* stream, uint16_t size) {
  return stream_set_buffer(stream, nullptr, STREAM_FULL, size) == 0;
}

// A reading stream needs no more buffer than its file holds.
bool find_cap(Stream* stream, const char* mode, uint16_t* cap) {
  *cap = STREAM_BUFFER_CAP;
  if (mode[0] == 'w') return true;
  int32_t length = stream_length(stream);
  if (length < 0) return false;
  if (length > 0 && length < STREAM_BUFFER_CAP) *cap = static_cast<uint16_t>(length);
  return true;
}

// Bisects between 512 and the refused size for the largest size granted;
// gives up when 512 bytes, or a first trial below them, are refused.
void bisect_buffer(Stream* stream, uint16_t refused) {
  if (refused <= SMALLEST_TRIAL) return;
  uint16_t lower = SMALLEST_TRIAL;
  uint16_t upper = refused;
  for (;;) {
    uint16_t gap = static_cast<uint16_t>(upper - lower);
    uint16_t trial = static_cast<uint16_t>(lower + gap / 2);
    if (granted(stream, trial)) {
      if (gap <= 2) return;
      lower = trial;
    } else {
      if (trial == lower) return;
      upper = trial;
    }
  }
}

}  // namespace

Stream* open_stream(const char* name, const char* mode) {
  Stream* stream = stream_open(name, mode);
  if (stream == nullptr) return nullptr;
  uint16_t cap = 0;
  if (!find_cap(stream, mode, &cap)) {
    stream_close(stream);
    return nullptr;
  }
  // Where every size is refused the stream goes on with the run time's own
  // buffering, which a refused request leaves in place.
  if (!granted(stream, cap)) bisect_buffer(stream, cap);
  return stream;
}

void print_progress(uint32_t row, uint32_t height) {
  if (height == 0) return;
  uint32_t percent = (row + 1) * 100 / height;
  con_out("converting: %d%%\r", static_cast<int>(percent));
}
