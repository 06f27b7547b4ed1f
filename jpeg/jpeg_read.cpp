// Reading a JPEG with libjpeg-turbo over a byte source. libjpeg reports a
// fatal error by jumping out of the library; the two steps that call it
// (the header, then the pixels) each set their jump point and hold nothing
// with a destructor, and the reading's buffers are given back by its owner.
#include <csetjmp>
#include <cstring>
#include <new>

#include "colors/colors.h"
#include "jpeg/jpeg.h"
#include "jpeg/jpeg_internal.h"
#include "jpeg/jpeg_library.h"

#include <jerror.h>

namespace {

const char* const read_failure = "could not read JPEG file %s.\n";
// A progressive picture may come in any number of scans; honest ones use a
// dozen or so, and each costs a pass over the whole picture.
constexpr int MOST_SCANS = 1000;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool out_of_memory;
};

struct SourceManager {
  jpeg_source_mgr pub;
  ByteSource* source;
  bool ended;  // the data ended before the picture did
};

enum class Step { done, damaged, out_of_memory };

struct Reading {
  jpeg_decompress_struct info;
  ErrorManager errors;
  SourceManager input;
  jpeg_progress_mgr progress;
  bool created = false;
  FullColor* full;  // the caller's
};

[[noreturn]] void error_exit(j_common_ptr common) {
  auto* errors = reinterpret_cast<ErrorManager*>(common->err);
  errors->out_of_memory = errors->pub.msg_code == JERR_OUT_OF_MEMORY;
  std::longjmp(errors->jump, 1);
}
// Warnings (damaged data the library gets past) and traces are not shown.
void emit_message(j_common_ptr, int) {}
void output_message(j_common_ptr) {}

void stop_at_too_many_scans(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number <= MOST_SCANS) return;
  common->err->msg_code = JERR_BAD_PROGRESSION;
  error_exit(common);
}

void init_source(j_decompress_ptr) {}

const JOCTET fake_end[2] = {0xFF, JPEG_EOI};

boolean fill_input_buffer(j_decompress_ptr info) {
  auto* input = reinterpret_cast<SourceManager*>(info->src);
  ByteSource* source = input->source;
  source->next = source->end;  // the library has taken every byte it was given
  if (source->calls->refill(source)) {
    input->pub.next_input_byte = source->next;
    input->pub.bytes_in_buffer = static_cast<size_t>(source->end - source->next);
    return TRUE;
  }
  // The end of the picture, so that the library stops; the reading fails.
  input->ended = true;
  input->pub.next_input_byte = fake_end;
  input->pub.bytes_in_buffer = sizeof fake_end;
  return TRUE;
}

void skip_input_data(j_decompress_ptr info, long count) {
  jpeg_source_mgr* pub = info->src;
  while (count > 0) {
    if (static_cast<size_t>(count) <= pub->bytes_in_buffer) {
      pub->next_input_byte += count;
      pub->bytes_in_buffer -= static_cast<size_t>(count);
      return;
    }
    count -= static_cast<long>(pub->bytes_in_buffer);
    pub->bytes_in_buffer = 0;
    fill_input_buffer(info);
    if (reinterpret_cast<SourceManager*>(info->src)->ended) return;
  }
}

void term_source(j_decompress_ptr) {}

Step fail_step(const Reading* r) { return r->errors.out_of_memory ? Step::out_of_memory : Step::damaged; }

Step read_header(Reading* r, ByteSource* source) {
  r->info.err = libjpeg.std_error(&r->errors.pub);
  r->errors.pub.error_exit = error_exit;
  r->errors.pub.emit_message = emit_message;
  r->errors.pub.output_message = output_message;
  r->errors.out_of_memory = false;
  if (setjmp(r->errors.jump) != 0) return fail_step(r);
  libjpeg.create_decompress(&r->info, JPEG_LIB_VERSION, sizeof r->info);
  r->created = true;
  r->input.pub.init_source = init_source;
  r->input.pub.fill_input_buffer = fill_input_buffer;
  r->input.pub.skip_input_data = skip_input_data;
  r->input.pub.resync_to_restart = libjpeg.resync_to_restart;
  r->input.pub.term_source = term_source;
  r->input.pub.next_input_byte = source->next;
  r->input.pub.bytes_in_buffer = static_cast<size_t>(source->end - source->next);
  r->input.source = source;
  r->input.ended = false;
  r->info.src = &r->input.pub;
  r->progress.progress_monitor = stop_at_too_many_scans;
  r->info.progress = &r->progress;
  if (libjpeg.read_header(&r->info, TRUE) != JPEG_HEADER_OK || r->input.ended) return Step::damaged;
  switch (r->info.jpeg_color_space) {
    case JCS_GRAYSCALE: r->info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: r->info.out_color_space = JCS_CMYK; break;
    default: r->info.out_color_space = JCS_EXT_RGBA; break;
  }
  return Step::done;
}

// A row of out_color_components samples a pixel, at the start of its
// four bytes a pixel, widened to RGBA in place from its end.
void widen_row(uint8_t* row, uint32_t width, J_COLOR_SPACE space, bool inverted) {
  if (space == JCS_GRAYSCALE) {
    for (uint32_t x = width; x-- > 0;) {
      const uint8_t grey = row[x];
      std::memset(row + 4 * x, grey, 3);
      row[4 * x + 3] = 255;
    }
  } else if (space == JCS_CMYK) {
    // Adobe's files keep the inks inverted, others as they are.
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = row + 4 * x;
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (unsigned c = 0; c < 3; ++c) {
        const unsigned ink = inverted ? p[c] : 255u - p[c];
        p[c] = static_cast<uint8_t>((ink * k + 127) / 255);
      }
      p[3] = 255;
    }
  }
}

Step read_pixels(Reading* r) {
  if (setjmp(r->errors.jump) != 0) return fail_step(r);
  libjpeg.start_decompress(&r->info);
  const bool inverted = r->info.saw_Adobe_marker != 0;
  while (r->info.output_scanline < r->info.output_height) {
    JSAMPROW row = full_color_row(r->full, r->info.output_scanline);
    if (libjpeg.read_scanlines(&r->info, &row, 1) != 1 || r->input.ended) return Step::damaged;
    widen_row(row, r->full->width, r->info.out_color_space, inverted);
  }
  libjpeg.finish_decompress(&r->info);
  return r->input.ended ? Step::damaged : Step::done;
}

Result step_failure(Step step, const ByteSource* source, const CodecOptions& options) {
  if (step == Step::out_of_memory) return fail(Status::memory, "out of memory.\n");
  return fail(source->failed ? Status::io : Status::format, read_failure, options.name);
}

Result read_jpeg(Reading* r, ByteSource* source, const CodecOptions& options, FullColor* full) {
  Step step = read_header(r, source);
  if (step != Step::done) return step_failure(step, source, options);
  Result result = check_picture_size(options, r->info.image_width, r->info.image_height);
  if (failed(result)) return result;
  result = full_color_new(options.memory, r->info.image_width, r->info.image_height, full);
  if (failed(result)) return result;
  r->full = full;
  step = read_pixels(r);
  if (step != Step::done) return step_failure(step, source, options);
  return ok();
}

}  // namespace

int is_jpeg(const uint8_t* start) { return start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF; }

Result read_jpeg_pixels(ByteSource* source, const CodecOptions& options, FullColor* full) {
  *full = FullColor{};
  Result result = load_jpeg_library();
  if (failed(result)) return result;
  void* block = memory_take(options.memory, Pool::heap, sizeof(Reading));
  if (block == nullptr) return fail(Status::memory, "out of memory.\n");
  auto* r = new (block) Reading();
  result = read_jpeg(r, source, options, full);
  // Where the library stopped, for a source that goes on.
  if (r->created && !r->input.ended) source->next = r->input.pub.next_input_byte;
  if (r->created) libjpeg.destroy_decompress(&r->info);
  memory_give(options.memory, Pool::heap, r);
  if (failed(result)) full_color_free(options.memory, full);
  return result;
}

Result from_jpeg(ByteSource* source, const CodecOptions& options, Image** image_slot, ColorMap** map_slot) {
  *image_slot = nullptr;
  *map_slot = nullptr;
  if (options.frame != 0) return no_such_frame(options, 1);
  FullColor full;
  Result result = read_jpeg_pixels(source, options, &full);
  if (failed(result)) return result;
  DecodeReport report;
  result = full_color_to_image(&full, options, image_slot, map_slot, &report);
  full_color_free(options.memory, &full);
  if (!failed(result)) report_decoded(options, report);
  return result;
}
