// One run: identify the input, name the output, settle an overwrite and
// hand the work to a conversion.
#include <string>

#include "dos/dos.h"
#include "driver/driver.h"
#include "pcx/pcx.h"
#include "picture/picture.h"
#include "v2import/v2import.h"

namespace {
constexpr ChunkSet PICTURE_CHUNKS = CHUNK_PM | CHUNK_CM;

// The run's image and colour map, kept until the process ends.
Image* run_image = nullptr;
ColorMap* run_map = nullptr;

int identify_input(const std::string& input_name) {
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
  if (is_v2(start)) {
    con_out("%s is a Vellumark 2.x file.\n", name);
    return KIND_V2;
  }
  if (is_picture(start)) {
    con_out("%s is a Vellumark 3.0 file.\n", name);
    return KIND_PICTURE;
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
}  // namespace

int from_picture(const char* input_name, Image** image_slot, ColorMap** map_slot) {
  if (input_name == nullptr || image_slot == nullptr || map_slot == nullptr) return 0;
  ChunkSet loaded = load_picture(input_name, PICTURE_CHUNKS, PICTURE_CHUNKS,
                                 static_cast<void*>(image_slot), static_cast<void*>(map_slot));
  return loaded == PICTURE_CHUNKS && *image_slot != nullptr && *map_slot != nullptr;
}

void dispatch_conversion(int output_kind, const char* input_name, const char* output_name,
                         int color_option, Image** image_slot, ColorMap** map_slot) {
  if (output_kind == KIND_PICTURE) {
    con_out("converting to %s in Vellumark 3.0 format.\n", output_name);
    from_v2(input_name, image_slot, map_slot, color_option);
    if (save_picture(output_name, 0, PICTURE_CHUNKS, *image_slot, *map_slot, nullptr, nullptr,
                     0) == 0) {
      exit_msg("could not save output file %s.\n", output_name);
    }
    return;
  }
  if (from_picture(input_name, image_slot, map_slot) == 0) {
    exit_msg("could not load input file %s.\n", input_name);
  }
  switch (output_kind) {
    case KIND_PCX:
      con_out("converting to %s in PaintBrush format.\n", output_name);
      to_pcx(*image_slot, *map_slot, output_name, color_option);
      return;
    case KIND_TIFF:
      con_out("converting to %s in TIFF format.\n", output_name);
      con_out("\nThis conversion is not implemented.\n");
      return;
    case KIND_GIF:
      con_out("converting to %s in CompuServe GIF format.\n", output_name);
      to_gif(*image_slot, *map_slot, output_name, color_option);
      return;
    default:
      exit_msg("unknown conversion.\n");
  }
}

void run_vmconvrt(int argc, char** argv) {
  install_hooks();
  RunArgs args;
  parse_args(argc, argv, &args);
  int input_kind = identify_input(args.input_name);
  if (input_kind != KIND_PICTURE) args.output_kind = KIND_PICTURE;
  make_output_name(&args.output_spec, args.input_name, input_kind, args.output_kind);
  const char* output_name = args.output_spec.c_str();
  settle_overwrite(output_name);
  dispatch_conversion(args.output_kind, args.input_name.c_str(), output_name, args.color_option,
                      &run_image, &run_map);
  exit_msg("\nDone.\n");
}
