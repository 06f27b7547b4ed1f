// Runs a program as a child with pipes on its three standard streams.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Outcome {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
  double seconds_after_last_signal = 0;  // how long it took to end once signalled
};

class Child {
 public:
  // Starts argv[0] (a path) in the current directory.
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write_input(const std::string& text);
  void close_input();
  // Reads until the stream holds text; false after timeout_ms or at its end.
  bool wait_for_err(const std::string& text, int timeout_ms);
  bool wait_for_out(const std::string& text, int timeout_ms);
  void signal(int number);
  // Reads both streams to their end and reaps the child; a child still
  // running after timeout_ms is killed. The input stays open, as a console's
  // would while a break is served.
  Outcome finish(int timeout_ms = 20000);

 private:
  bool pump(int timeout_ms);  // one round of reading; false once both streams ended
  bool wait_for(const std::string* stream, const std::string& text, int timeout_ms);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
  double signalled_at_ = 0;
};

// Runs to the end with the given standard input.
Outcome run_program(const std::vector<std::string>& argv, const std::string& input = "");

// argv[0] run with a pseudo-terminal as its standard streams, as a user's
// terminal runs it; the bytes it wrote to the terminal, in order.
struct TerminalOutcome {
  int exit_code = -1;
  std::string screen_bytes;
};
TerminalOutcome run_in_terminal(const std::vector<std::string>& argv);
