// Message digests over OpenSSL.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dk::crypto {

std::array<std::uint8_t, 32> sha256(std::string_view data);
// The MD5 digest as 32 lowercase hexadecimal digits.
std::string md5_hex(std::string_view data);

}  // namespace dk::crypto
