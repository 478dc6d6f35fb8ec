// Base64 with the standard alphabet (RFC 4648), padded, no line breaks.
//
// Decoding is strict: only canonical padding is accepted and spare bits after the last whole byte
// must be zero. The error texts are part of the string-encryption contract, so they are exact.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dk::crypto::base64 {

std::string encode(const std::uint8_t* data, std::size_t size);
inline std::string encode(const std::vector<std::uint8_t>& bytes) {
  return encode(bytes.data(), bytes.size());
}

// The decoded bytes, or the decoder's error text ("Invalid symbol 33, offset 4.", "Invalid padding", ...).
struct DecodeError {
  std::string message;
};
std::variant<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

}  // namespace dk::crypto::base64
