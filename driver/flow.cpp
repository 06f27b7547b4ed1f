// One run: identify the input, name the output, settle an overwrite and
// hand the work to the reader and writer of the two kinds.
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "v2import/v2import.h"

namespace {

Result read_picture(const char* path, Image** image_slot, ColorMap** map_slot, int) {
  return from_picture(path, image_slot, map_slot);
}

// The run's image and colour map, kept until the process ends.
Image* run_image = nullptr;
ColorMap* run_map = nullptr;

}  // namespace

const InputKind input_kinds[2] = {
    {KIND_V2, is_v2, "%s is a Vellumark 2.x file.\n", KIND_PICTURE, true, from_v2},
    {KIND_PICTURE, is_picture, "%s is a Vellumark 3.0 file.\n", -1, false, read_picture},
};

const OutputKind output_kinds[4] = {
    {KIND_PICTURE, "Vellumark 3.0", ".st", to_picture},
    {KIND_PCX, "PaintBrush", ".pcc", to_pcx},
    {KIND_TIFF, "TIFF", ".tif", not_implemented},
    {KIND_GIF, "CompuServe GIF", "", to_gif},
};

const InputKind* find_input_kind(int kind) {
  for (const InputKind& row : input_kinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

const OutputKind* find_output_kind(int kind) {
  for (const OutputKind& row : output_kinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

int conversion_output(int input_kind, int requested_output) {
  const InputKind* input = find_input_kind(input_kind);
  if (input != nullptr && input->output_kind < 0) return requested_output;
  return KIND_PICTURE;
}

namespace {

const InputKind& identify_input(const std::string& input_name) {
  const char* name = input_name.c_str();
  Stream* input = stream_open(name, "rb");
  if (input == nullptr) {
    con_report_open_error(name);
    exit_msg("Could not open input file.\n");
  }
  uint8_t start[IDENT_BYTES];
  if (stream_read(start, IDENT_BYTES, 1, input) != 1) {
    exit_msg("Could not identify file %s.\n", name);
  }
  stream_close(input);
  for (const InputKind& row : input_kinds) {
    if (row.detect(start)) {
      con_out(row.identified, name);
      return row;
    }
  }
  exit_msg("Could not identify file %s.\n", name);
}

void settle_overwrite(const char* output_name) {
  uint16_t attributes = 0;
  if (dos_get_attributes(output_name, &attributes) != DOS_OK) {
    dos_refuse_replace(output_name);
    return;
  }
  con_err("Output file %s already exists.\nOK to overwrite? (Y/N): ", output_name);
  int answer = con_getchar();
  if (answer != 'y' && answer != 'Y') {
    exit_msg("%s: access denied.\nPlease choose another output file name.", output_name);
  }
}

void announce(const OutputKind& output, const char* output_name) {
  con_out("converting to %s in %s format.\n", output_name, output.format_name);
}

}  // namespace

Result dispatch_conversion(int input_kind, int output_kind, const char* input_name,
                           const char* output_name, int color_option, Image** image_slot,
                           ColorMap** map_slot) {
  const InputKind* input = find_input_kind(input_kind);
  const OutputKind* output = find_output_kind(output_kind);
  if (input == nullptr || output == nullptr) return fail("unknown conversion.\n");
  if (input->announce_before_reading) announce(*output, output_name);
  const Result read = input->read(input_name, image_slot, map_slot, color_option);
  if (failed(read)) return read;
  if (!input->announce_before_reading) announce(*output, output_name);
  return output->write(*image_slot, *map_slot, output_name);
}

void run_vmconvrt(int argc, char** argv) {
  install_hooks();
  RunArgs args;
  parse_args(argc, argv, &args);
  const InputKind& input = identify_input(args.input_name);
  args.output_kind = conversion_output(input.kind, args.output_kind);
  make_output_name(&args.output_spec, args.input_name, input.kind, args.output_kind);
  const char* output_name = args.output_spec.c_str();
  settle_overwrite(output_name);
  const Result result = dispatch_conversion(input.kind, args.output_kind, args.input_name.c_str(),
                                            output_name, args.color_option, &run_image, &run_map);
  if (failed(result)) exit_formatted(result.format, result.message.c_str());
  exit_msg("\nDone.\n");
}
