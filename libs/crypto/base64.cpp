#include "libs/crypto/base64.hpp"

#include <array>

namespace dk::crypto::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

DecodeError invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return {"Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + "."};
}

}  // namespace

std::string encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = size - i; rest > 0) {
    std::uint32_t n = data[i] << 16;
    if (rest == 2) n |= data[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The last group of up to four symbols is decoded apart from the rest because it is the only place
// where padding may appear. Errors are reported in the order a reader scanning left to right would
// meet them, except that a stray trailing byte after whole groups is reported first.
std::variant<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  if (rem == 1) {
    const std::uint8_t last = in[len - 1];
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(len - 1, last);
  }
  // Whole groups before the final one; a complete final group is kept back for the padding rules.
  std::size_t body = len - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = kTable[in[i + k]];
      if (v == kInvalid) return invalid_symbol(i + k, in[i + k]);
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = 0; body + k < len; ++k) {
    const std::uint8_t b = in[body + k];
    if (b == kPad) {
      // Padding may only follow two or three symbols of the group.
      if (k < 2) return invalid_symbol(body + k, b);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(body + first_pad, kPad);
    const std::uint8_t v = kTable[b];
    if (v == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[count++] = v;
  }
  if (len > 0 && count < 2) {
    return DecodeError{"Invalid input length: " + std::to_string(body + count)};
  }
  if ((pads + count) % 4 != 0) return DecodeError{"Invalid padding"};

  const std::size_t bytes = count * 6 / 8;
  const std::uint32_t n = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                          (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t spare = ~0u >> (bytes * 8);
  if ((n & spare) != 0) {
    return DecodeError{"Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                       std::to_string(body + count - 1) + "."};
  }
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
  return out;
}

}  // namespace dk::crypto::base64
