// SHA-256 of a byte string, as lower-case hex: the golden records name
// outputs by their hash so that large ones stay small files.
#pragma once

#include <string>
#include <vector>

std::string sha256_hex(const std::vector<unsigned char>& bytes);
