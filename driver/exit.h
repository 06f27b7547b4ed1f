// The single way out of a run and the interrupt hooks that end it on a
// break (library vmconvrt_exit, on the platform layer alone).
#pragma once

#include <cstdint>

// How a run ends, told by its final message's format: "\nDone.\n" is
// success, the empty message follows the usage text, any other message is
// a failure. Compared as unsigned bytes up to the terminating zero, a format
// sorting before "\nDone.\n" counts as the usage's.
enum class RunEnd { done, usage, failure };
RunEnd run_end(const char* format);
// The exit status of each: 0, 255 and 1.
int exit_status(const char* format);

// Removes the hooks, prints the message on the error stream and ends the
// process with the status its format gives.
[[noreturn]] void exit_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void exit_ctrl_c();
// The same end for a message already formatted: text is printed, the status
// comes from format.
[[noreturn]] void exit_formatted(const char* format, const char* text);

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
