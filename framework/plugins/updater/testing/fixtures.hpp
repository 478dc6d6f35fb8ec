// Test fixtures of the updater, all made at test time: minisign keys and signatures (Debian's
// `minisign`), update packages (tar.gz written with libarchive, any entry names and kinds), and
// snapshots of a folder to compare it byte for byte.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dk::framework::updater::testing {

// A minisign key pair in `dir`, without a password.
class SigningKey {
 public:
  SigningKey(const std::filesystem::path& dir, const std::string& name);
  // Base64 of the public-key file, as the "pubkey" setting holds it.
  std::string pubkey() const;
  // Base64 of the signature file of `file`, as a release's "signature" holds it. `legacy` signs the
  // file itself ("Ed") in place of its digest ("ED").
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1700000000") const;

 private:
  std::filesystem::path public_, secret_;
};

// The Base64 text of a signature file whose trusted comment was changed after signing.
std::string with_changed_comment(const std::string& signature_base64);

struct Entry {
  enum class Kind { File, Folder, Link } kind = Kind::File;
  std::string name;     // as stored in the archive
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};
// Writes a gzip-compressed tar archive of `entries`, in order.
void write_package(const std::filesystem::path& path, const std::vector<Entry>& entries);

// A program folder's package: top folder "Dorrinkale" with an executable "dorrinkale" holding
// `version`, its "VERSION" file, a library (64 KiB of noise) and a data folder with a relative link.
std::vector<Entry> program_entries(const std::string& version);

// Every entry below `dir`: relative path → kind, mode and bytes (or link target).
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);

// Lays out the installed program of `version` (the same files as `program_entries`) in `dir`.
void install_program(const std::filesystem::path& dir, const std::string& version);

std::string read_text(const std::filesystem::path& path);

}  // namespace dk::framework::updater::testing
