#include "framework/plugins/updater/testing/fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "libs/crypto/base64.hpp"

namespace dk::framework::updater::testing {
namespace {

namespace fs = std::filesystem;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string base64_of(const std::string& text) {
  return crypto::base64::encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string text_of(const std::string& base64) {
  auto bytes = std::get<std::vector<std::uint8_t>>(crypto::base64::decode(base64));
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

SigningKey::SigningKey(const fs::path& dir, const std::string& name)
    : public_(dir / (name + ".pub")), secret_(dir / (name + ".key")) {
  run("minisign -G -W -f -p " + quote(public_) + " -s " + quote(secret_) + " >/dev/null");
}

std::string SigningKey::pubkey() const { return base64_of(read_text(public_)); }

std::string SigningKey::sign(const fs::path& file, bool legacy, const std::string& trusted_comment) const {
  const fs::path sig = file.string() + ".minisig";
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(secret_) + " -m " + quote(file) + " -x " +
      quote(sig) + " -t '" + trusted_comment + "' >/dev/null");
  return base64_of(read_text(sig));
}

std::string with_changed_comment(const std::string& signature_base64) {
  std::string text = text_of(signature_base64);
  const auto at = text.find("\ntrusted comment: ");
  if (at == std::string::npos) throw std::runtime_error("no trusted comment");
  text.insert(at + 18, "changed ");
  return base64_of(text);
}

void write_package(const fs::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write package");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case Entry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Kind::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
    }
    archive_entry_set_perm(entry, static_cast<mode_t>(e.kind == Entry::Kind::Folder ? 0755 : e.mode));
    archive_write_header(a, entry);
    if (e.kind == Entry::Kind::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::vector<Entry> program_entries(const std::string& version) {
  using K = Entry::Kind;
  // A library of 64 KiB that does not compress, so the package arrives in several pieces.
  std::string library = "library of " + version;
  std::uint32_t x = 2463534242u;
  while (library.size() < 65536) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    library += static_cast<char>(x);
  }
  return {
      {K::Folder, "Dorrinkale/", "", 0755},
      {K::File, "Dorrinkale/dorrinkale", "#!/bin/sh\necho " + version + "\n", 0755},
      {K::File, "Dorrinkale/VERSION", version + "\n", 0644},
      {K::File, "Dorrinkale/libsherpa-onnx-c-api.so", library, 0644},
      {K::Folder, "Dorrinkale/share/", "", 0755},
      {K::File, "Dorrinkale/share/notes.txt", "notes of " + version, 0644},
      {K::Link, "Dorrinkale/share/current", "notes.txt", 0777},
  };
}

void install_program(const fs::path& dir, const std::string& version) {
  fs::create_directories(dir);
  for (const auto& e : program_entries(version)) {
    const fs::path path = dir / fs::path(e.name).lexically_relative("Dorrinkale");
    if (e.kind == Entry::Kind::Folder) {
      fs::create_directories(path);
    } else if (e.kind == Entry::Kind::Link) {
      fs::create_symlink(e.content, path);
    } else {
      std::ofstream(path, std::ios::binary) << e.content;
      fs::permissions(path, static_cast<fs::perms>(e.mode));
    }
  }
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(item.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode))
      value += "->" + fs::read_symlink(item.path()).string();
    else if (S_ISREG(st.st_mode))
      value += read_text(item.path());
    out[item.path().lexically_relative(dir).string()] = value;
  }
  return out;
}

}  // namespace dk::framework::updater::testing
