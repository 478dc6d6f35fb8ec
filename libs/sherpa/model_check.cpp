// Reads the top level of an ONNX file (a protobuf ModelProto) far enough to see its metadata,
// without parsing the graph: length-delimited fields are skipped, so a model of any size costs a few
// page reads through the mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "libs/sherpa/sherpa.hpp"

namespace dk::sherpa {
namespace {

class Reader {
 public:
  Reader(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
  bool done() const { return p_ == end_; }
  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const unsigned char b = *p_++;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool bytes(uint64_t n, std::string_view& out) {
    if (n > static_cast<uint64_t>(end_ - p_)) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  bool skip(uint64_t n) {
    std::string_view ignored;
    return bytes(n, ignored);
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

// One field: number, wire type, and for length-delimited fields the payload.
bool next_field(Reader& r, uint64_t& number, std::string_view& payload, bool& ok) {
  uint64_t tag = 0, v = 0;
  ok = false;
  if (!r.varint(tag)) return false;
  number = tag >> 3;
  payload = {};
  switch (tag & 7) {
    case 0: ok = r.varint(v); break;
    case 1: ok = r.skip(8); break;
    case 2: ok = r.varint(v) && r.bytes(v, payload); break;
    case 5: ok = r.skip(4); break;
    default: ok = false;  // groups and invalid wire types do not occur in ONNX
  }
  return ok && number != 0;
}

constexpr const char* kIntegerKeys[] = {"vocab_size", "lfr_window_size", "lfr_window_shift",
                                        "normalize_samples", "with_itn", "without_itn",
                                        "lang_auto", "lang_zh", "lang_en", "lang_ja", "lang_ko",
                                        "lang_yue"};

// Number of comma-separated floats, or -1 when one does not parse.
long count_floats(const std::string& text) {
  long n = 0;
  const char* p = text.c_str();
  while (true) {
    char* end = nullptr;
    std::strtof(p, &end);
    if (end == p) return -1;
    ++n;
    while (*end == ' ') ++end;
    if (*end == '\0') return n;
    if (*end != ',') return -1;
    p = end + 1;
  }
}

std::optional<std::string> check_metadata(const std::map<std::string, std::string>& meta) {
  for (const char* key : kIntegerKeys) {
    auto it = meta.find(key);
    if (it == meta.end()) return "missing SenseVoice metadata `" + std::string(key) + "`";
    if (std::atoi(it->second.c_str()) < 0) return "negative metadata `" + std::string(key) + "`";
  }
  if (auto it = meta.find("blank_id"); it != meta.end() && std::atoi(it->second.c_str()) < 0)
    return "negative metadata `blank_id`";
  const long width = 80L * std::atoi(meta.at("lfr_window_size").c_str());
  for (const char* key : {"neg_mean", "inv_stddev"}) {
    auto it = meta.find(key);
    if (it == meta.end()) return "missing SenseVoice metadata `" + std::string(key) + "`";
    if (count_floats(it->second) != width)
      return "metadata `" + std::string(key) + "` does not hold " + std::to_string(width) + " numbers";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_sense_voice_model(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open the model file: " + std::string(std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(fd);
    return std::string("the model file is empty or not a regular file");
  }
  const auto size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return "cannot read the model file: " + std::string(std::strerror(errno));

  std::optional<std::string> problem;
  std::map<std::string, std::string> meta;
  bool has_graph = false;
  Reader r(static_cast<const unsigned char*>(map), size);
  while (!r.done()) {
    uint64_t number = 0;
    std::string_view payload;
    bool ok = false;
    if (!next_field(r, number, payload, ok)) {
      problem = "not an ONNX model, or truncated";
      break;
    }
    if (number == 7) has_graph = true;
    if (number != 14) continue;  // metadata_props: {1: key, 2: value}
    Reader entry(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    std::string key, value;
    while (!entry.done()) {
      uint64_t n = 0;
      std::string_view text;
      if (!next_field(entry, n, text, ok)) break;
      if (n == 1) key = text;
      if (n == 2) value = text;
    }
    if (!ok) {
      problem = "not an ONNX model, or truncated";
      break;
    }
    meta[key] = value;
  }
  ::munmap(map, size);
  if (problem) return problem;
  if (!has_graph) return std::string("not an ONNX model, or truncated");
  return check_metadata(meta);
}

}  // namespace dk::sherpa
