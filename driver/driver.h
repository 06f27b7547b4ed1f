// The conversion driver: command line, identification, output naming, the
// overwrite question, dispatch, the single way out and the interrupt hooks.
#pragma once

#include <cstdint>
#include <string>

#include "image/image.h"

enum FileKind : int {
  KIND_PCX = 0,
  KIND_TIFF = 1,
  KIND_V2 = 2,
  KIND_PICTURE = 3,
  KIND_GIF = 4,
};

// ---- The way out (library vmconvrt_exit; the conversions use only this) ----
[[noreturn]] void exit_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void exit_ctrl_c();
// The exit status a message gives: 0 for "\nDone.\n", 255 for a message that
// sorts before it (the empty one), 1 for one that sorts after it.
int exit_status(const char* format);

// ---- Break and timer hooks ----
void install_hooks();
void remove_hooks();
void timer_handler();
void break_handler();
void ctrl_c_handler();
extern volatile uint16_t tick_count;
extern volatile uint16_t break_flag;
uint16_t tick_hundredths();
uint8_t check_break();

// ---- Command line and conversion flow ----
struct RunArgs {
  std::string input_name;
  std::string output_spec;
  int color_option = 0;
  int output_kind = KIND_PCX;
};
void parse_args(int argc, char** argv, RunArgs* args);
[[noreturn]] void print_usage();
int from_picture(const char* input_name, Image** image_slot, ColorMap** map_slot);
int to_gif(Image* image, ColorMap* map, const char* path, int color_option);
int to_tif(Image* image, ColorMap* map, const char* path, int color_option);
void from_gif(const char* path, Image** image_slot, ColorMap** map_slot, int color_option);
void from_pcx(const char* path, Image** image_slot, ColorMap** map_slot, int color_option);
// The conversion that the output kind selects, reading into the two slots;
// ends the run on a failure.
void dispatch_conversion(int output_kind, const char* input_name, const char* output_name,
                         int color_option, Image** image_slot, ColorMap** map_slot);
[[noreturn]] void run_vmconvrt(int argc, char** argv);  // main's body

// ---- Identification and output naming ----
inline constexpr int IDENT_BYTES = 16;
int is_v2(const uint8_t* buffer);
int is_picture(const uint8_t* buffer);
int is_pcx(const uint8_t* buffer);
int is_tif(const uint8_t* buffer);
int is_gif(const uint8_t* buffer);
void make_output_name(std::string* output_spec, const std::string& input_name, int input_kind,
                      int output_kind);
