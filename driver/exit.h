// The single way out of a run and the interrupt hooks that end it on a
// break (library vmconvrt_exit, on the platform layer alone).
#pragma once

#include <cstdint>

// How a run ends: done (status 0), after the usage text (255), or with a
// failure (1). The caller says which; no message text decides it.
enum class RunEnd { done, usage, failure };
int exit_status(RunEnd end);

// Removes the hooks, prints the message on the error stream and ends the
// process with the status of its end.
[[noreturn]] void exit_msg(RunEnd end, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void exit_ctrl_c();
// The same end for a message already formatted.
[[noreturn]] void exit_formatted(RunEnd end, const char* text);

// ---- Break and timer hooks ----
void install_hooks();
void remove_hooks();
void timer_handler();
void break_handler();
void ctrl_c_handler();
extern volatile uint16_t tick_count;
extern volatile uint16_t break_flag;
uint16_t tick_hundredths();
