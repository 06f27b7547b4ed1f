// Shared by the end-to-end tests: the programs under test and small fixtures.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/support/test_support.h"
#include "tools/fixtures.h"

// vmconvrt with the given arguments, in the current directory.
Outcome vmconvrt(const std::vector<std::string>& args, const std::string& input = "");
// vmgen with the given arguments; the test fails when vmgen does.
void vmgen(const std::vector<std::string>& args);
std::vector<std::string> vmconvrt_argv(const std::vector<std::string>& args);

// A version-2 picture of the drawing, written as path.
void write_v2(const std::string& path, uint16_t width, uint16_t height, uint8_t packing = 2,
              uint8_t color = 0x10);
// A small 8-bit picture file.
void write_small_picture(const std::string& path);

// The stored descriptor of the first "PM" chunk of a picture file, or empty.
Bytes stored_descriptor(const Bytes& picture);

// What a run of a version-2 input to name prints on the standard output.
std::string v2_run_out(const std::string& input, const std::string& output, uint16_t height);
