// The fs commands through the application, with the program's own permission lists: the scope
// table, each command's main path and the framework's error texts.
#include <sys/stat.h>
#include <unistd.h>

#include "framework/plugins/fs/tests/fixture.hpp"

namespace dk::framework::fs::testing {
namespace {

using Scopes = FsFixture;
using Commands = FsFixture;

TEST_F(Scopes, WhatEachCommandMayReach) {
  put(root_ / "outside" / "secret.txt", "secret");
  stdfs::create_directory_symlink(root_ / "outside", dirs_.app_data() / "link");
  stdfs::create_symlink(root_ / "outside" / "later.txt", dirs_.app_data() / "dangling");
  const std::string app = app_data_;
  const std::string nul(1, '\0');
  struct Case {
    std::string what;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      // mkdir reaches the application's own folders only; the whole-file writes every base folder.
      {"mkdir in app data", [&] { return fs("mkdir", {{"path", app + "/models"}, {"options", {{"recursive", true}}}}); },
       "null"},
      {"mkdir on the desktop", [&] { return fs("mkdir", {{"path", desktop_ + "/x"}}); }, forbidden(desktop_ + "/x")},
      {"write on the desktop", [&] { return write_text(desktop_ + "/notes.txt", "hi"); }, "null"},
      {"stat on the desktop", [&] { return fs("stat", {{"path", desktop_ + "/notes.txt"}}); },
       forbidden(desktop_ + "/notes.txt")},
      // ".." is resolved before matching and cannot climb out.
      {"mkdir $APPDATA/../..", [&] { return fs("mkdir", {{"path", app + "/../.."}}); }, forbidden(app + "/../..")},
      {"write $APPDATA/../../x",
       [&] { return write_text("../../x.txt", "x", R"({"baseDir":14})"); }, forbidden(app + "/../../x.txt")},
      {"exists /etc/passwd", [&] { return fs("exists", {{"path", "/etc/passwd"}}); }, forbidden("/etc/passwd")},
      {"relative path without a base", [&] { return fs("exists", {{"path", "recordings/a.wav"}}); },
       forbidden("recordings/a.wav")},
      // A planted link out of the application's folder leads nowhere, for reading or writing.
      {"read through the link", [&] { return fs("read_text_file", {{"path", app + "/link/secret.txt"}}); },
       forbidden(app + "/link/secret.txt")},
      {"write through the link", [&] { return write_text(app + "/link/new.txt", "x"); },
       forbidden(app + "/link/new.txt")},
      {"mkdir through the link", [&] { return fs("mkdir", {{"path", app + "/link/sub"}}); },
       forbidden(app + "/link/sub")},
      {"write through a dangling link", [&] { return write_text(app + "/dangling", "x"); },
       forbidden(app + "/dangling")},
      {"open for writing through a dangling link",
       [&] { return fs("open", {{"path", app + "/dangling"}, {"options", {{"write", true}, {"create", true}}}}); },
       forbidden(app + "/dangling")},
      // The link itself is inside: lstat describes it and remove takes only the link away.
      {"lstat the link", [&] { return Json::parse(fs("lstat", {{"path", app + "/link"}}))["isSymlink"].dump(); },
       "true"},
      {"remove the link", [&] { return fs("remove", {{"path", app + "/link"}, {"options", {{"recursive", true}}}}); },
       "null"},
      // The system would end the name at a NUL and write "notes.json" instead.
      {"write a name with a NUL", [&] { return write_text(app + "/notes.json" + nul + ".txt", "x"); },
       forbidden(app + "/notes.json" + nul + ".txt")},
      {"mkdir a name with a NUL", [&] { return fs("mkdir", {{"path", app + "/dir" + nul + "x"}}); },
       forbidden(app + "/dir" + nul + "x")},
      // Commands the program does not grant never reach the plugin.
      {"rename", [&] { return fs("rename", {{"oldPath", app + "/a"}, {"newPath", app + "/b"}}); },
       "<Command plugin:fs|rename not allowed by ACL>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
  EXPECT_EQ(slurp(root_ / "outside" / "secret.txt"), "secret");
  EXPECT_FALSE(stdfs::exists(root_ / "outside" / "new.txt"));
  EXPECT_FALSE(stdfs::exists(root_ / "outside" / "later.txt"));
  EXPECT_FALSE(stdfs::exists(root_ / "outside" / "sub"));
  EXPECT_FALSE(stdfs::is_symlink(dirs_.app_data() / "link"));
  EXPECT_EQ(slurp(desktop_ + "/notes.txt"), "hi");
  EXPECT_FALSE(stdfs::exists(app + "/notes.json"));
  EXPECT_FALSE(stdfs::exists(app + "/dir"));
}

TEST_F(Commands, FolderAndTextFileRoundTrip) {
  const std::string app = app_data_;
  EXPECT_EQ(fs("exists", {{"path", "dk_config.json"}, {"options", {{"baseDir", 14}}}}), "false");
  EXPECT_EQ(write_text("dk_config.json", "{\n  \"lang\": \"日本語\"\n}", R"({"baseDir":14})"), "null");
  EXPECT_EQ(fs("exists", {{"path", "dk_config.json"}, {"options", {{"baseDir", 14}}}}), "true");
  EXPECT_EQ(fs("read_text_file", {{"path", app + "/dk_config.json"}}), "bytes:{\n  \"lang\": \"日本語\"\n}");
  EXPECT_EQ(write_text(app + "/with space é.json", "[]"), "null");
  EXPECT_EQ(slurp(app + "/with space é.json"), "[]");

  EXPECT_EQ(fs("mkdir", {{"path", app + "/recordings/2024/05"}, {"options", {{"recursive", true}}}}), "null");
  EXPECT_EQ(fs("mkdir", {{"path", app + "/recordings/2024/05"}, {"options", {{"recursive", true}}}}), "null");
  EXPECT_EQ(fs("mkdir", {{"path", app + "/recordings"}}),
            "<failed to create directory at path: " + app + "/recordings with error: File exists (os error 17)>");
  EXPECT_EQ(fs("mkdir", {{"path", app + "/a/b"}}),
            "<failed to create directory at path: " + app + "/a/b with error: No such file or directory (os error 2)>");

  put(app + "/recordings/one.wav", std::string(1000, 'x'));
  put(app + "/recordings/2024/two.wav", std::string(24, 'y'));
  EXPECT_EQ(fs("size", {{"path", app + "/recordings"}}), "1024");
  EXPECT_EQ(fs("size", {{"path", app + "/recordings/one.wav"}}), "1000");
  EXPECT_EQ(fs("size", {{"path", app + "/none"}}), "<No such file or directory (os error 2)>");
  Json listed = Json::parse(fs("read_dir", {{"path", app + "/recordings"}}));
  std::map<std::string, Json> by_name;
  for (const auto& e : listed) by_name[e["name"]] = e;
  EXPECT_EQ(by_name.size(), 2u);
  EXPECT_EQ(by_name["one.wav"], Json::parse(R"({"name":"one.wav","isDirectory":false,"isFile":true,"isSymlink":false})"));
  EXPECT_EQ(by_name["2024"], Json::parse(R"({"name":"2024","isDirectory":true,"isFile":false,"isSymlink":false})"));

  Json info = Json::parse(fs("stat", {{"path", app + "/recordings/one.wav"}}));
  EXPECT_EQ(info["isFile"], true);
  EXPECT_EQ(info["size"], 1000);
  EXPECT_TRUE(info["mtime"].is_number());
  EXPECT_EQ(info["mode"].get<unsigned>() & S_IFMT, S_IFREG);
  EXPECT_EQ(info.size(), 18u);

  EXPECT_EQ(fs("remove", {{"path", app + "/recordings"}}),
            "<failed to remove path: " + app + "/recordings with error: Directory not empty (os error 39)>");
  EXPECT_EQ(fs("remove", {{"path", app + "/recordings"}, {"options", {{"recursive", true}}}}), "null");
  EXPECT_FALSE(stdfs::exists(app + "/recordings"));
  EXPECT_EQ(fs("remove", {{"path", app + "/recordings"}}),
            "<failed to get metadata of path: " + app + "/recordings with error: No such file or directory (os error 2)>");
  EXPECT_EQ(fs("read_text_file", {{"path", app + "/missing.json"}}),
            "<failed to open file at path: " + app + "/missing.json with error: No such file or directory (os error 2)>");
  EXPECT_EQ(fs("read_file", {{"path", app}}),
            "<failed to read file as text at path: " + app + " with error: Is a directory (os error 21)>");
  EXPECT_EQ(fs("exists", {{"path", app}, {"options", {{"baseDir", "AppData"}}}}),
            "<invalid args `options` for command `exists`: invalid type: string \"AppData\", expected u16>");
  EXPECT_EQ(fs("exists", {{"path", "file://" + app + "/x%20y"}}), "false");  // file URLs name paths
  EXPECT_EQ(fs("exists", {{"path", "https://example.com/x"}}), "<URL is not a valid path>");
}

TEST_F(Commands, BytesBothWays) {
  const std::string app = app_data_;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(write_text(app + "/blob.bin", bytes, "{}", "write_file"), "null");
  EXPECT_EQ(fs("read_file", {{"path", app + "/blob.bin"}}), "bytes:" + bytes);
  // A JSON array of numbers is a body as well; an object is not.
  InvokeRequest listed = InvokeRequest::of("plugin:fs|write_file", Json::array({1, 2, 250}));
  listed.headers = {{"path", encode(app + "/listed.bin")}};
  EXPECT_EQ(text_of(app_->invoke_sync(std::move(listed))), "null");
  EXPECT_EQ(slurp(app + "/listed.bin"), std::string("\x01\x02\xfa"));
  InvokeRequest object = InvokeRequest::of("plugin:fs|write_file", {{"path", app + "/x"}});
  object.headers = {{"path", encode(app + "/x")}};
  EXPECT_EQ(text_of(app_->invoke_sync(std::move(object))), "<unexpected invoke body>");
  InvokeRequest headless = InvokeRequest::of("plugin:fs|write_text_file");
  headless.bytes = std::vector<std::uint8_t>{1};
  EXPECT_EQ(text_of(app_->invoke_sync(std::move(headless))), "<missing file path>");
  InvokeRequest latin = InvokeRequest::of("plugin:fs|write_text_file");
  latin.bytes = std::vector<std::uint8_t>{1};
  latin.headers = {{"path", encode(app) + "/%E9"}};
  EXPECT_EQ(text_of(app_->invoke_sync(std::move(latin))), "<path is not a valid UTF-8>");
}

TEST_F(Commands, WriteOptions) {
  const std::string app = app_data_;
  put(app + "/log.txt", "one\n");
  EXPECT_EQ(write_text(app + "/log.txt", "two\n", R"({"append":true})"), "null");
  EXPECT_EQ(slurp(app + "/log.txt"), "one\ntwo\n");
  EXPECT_EQ(write_text(app + "/log.txt", "x", R"({"createNew":true})"),
            "<failed to open file at path: " + app + "/log.txt with error: File exists (os error 17)>");
  EXPECT_EQ(write_text(app + "/new.txt", "x", R"({"create":false})"),
            "<failed to open file at path: " + app + "/new.txt with error: No such file or directory (os error 2)>");
  EXPECT_EQ(write_text(app + "/new.txt", "x", R"({"createNew":true})"), "null");
  EXPECT_EQ(write_text(app, "x"), "<failed to open file at path: " + app + " with error: Is a directory (os error 21)>");
  EXPECT_EQ(write_text(app + "/no/such/dir.txt", "x"),
            "<failed to open file at path: " + app + "/no/such/dir.txt with error: No such file or directory (os error 2)>");
  // Options that cannot be read count as none.
  EXPECT_EQ(write_text(app + "/log.txt", "reset", R"({"append":"yes"})"), "null");
  EXPECT_EQ(slurp(app + "/log.txt"), "reset");

  // The replaced file keeps its permission bits; one that may not be written stays as it is.
  ::chmod((app + "/log.txt").c_str(), 0640);
  EXPECT_EQ(write_text(app + "/log.txt", "again"), "null");
  struct stat st {};
  ASSERT_EQ(::stat((app + "/log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  if (::geteuid() != 0) {
    ::chmod((app + "/log.txt").c_str(), 0444);
    EXPECT_EQ(write_text(app + "/log.txt", "no"),
              "<failed to open file at path: " + app + "/log.txt with error: Permission denied (os error 13)>");
    EXPECT_EQ(slurp(app + "/log.txt"), "again");
  }
  std::size_t leftovers = 0;
  for (const auto& e : stdfs::directory_iterator(app)) leftovers += e.path().extension() == ".tmp";
  EXPECT_EQ(leftovers, 0u);
}

TEST_F(Commands, OpenWriteStatClose) {
  const std::string app = app_data_;
  const std::string rid = fs("open", {{"path", "out.txt"},
                                      {"options", {{"write", true}, {"create", true}, {"truncate", true}, {"baseDir", 14}}}});
  ASSERT_EQ(rid.find('<'), std::string::npos) << rid;
  EXPECT_EQ(fs("write", {{"rid", std::stoul(rid)}, {"data", {104, 105}}}), "2");
  EXPECT_EQ(Json::parse(fs("fstat", {{"rid", std::stoul(rid)}}))["size"], 2);
  // Another page cannot reach the file by its number.
  EXPECT_EQ(call("fs|write", {{"rid", std::stoul(rid)}, {"data", {1}}}, "indicator"), "<bad resource id " + rid + ">");
  EXPECT_EQ(call("resources|close", {{"rid", std::stoul(rid)}}), "null");
  EXPECT_EQ(fs("write", {{"rid", std::stoul(rid)}, {"data", {1}}}), "<bad resource id " + rid + ">");
  EXPECT_EQ(call("resources|close", {{"rid", std::stoul(rid)}}), "<bad resource id " + rid + ">");
  EXPECT_EQ(slurp(app + "/out.txt"), "hi");

  EXPECT_EQ(fs("open", {{"path", app + "/out.txt"}, {"options", {{"create", true}}}}),
            "<failed to open file at path: " + app + "/out.txt with error: Invalid argument (os error 22)>");
  EXPECT_EQ(fs("open", {{"path", app + "/none.txt"}}),
            "<failed to open file at path: " + app + "/none.txt with error: No such file or directory (os error 2)>");
  EXPECT_EQ(fs("write", {{"rid", 1}, {"data", {256}}}),
            "<invalid args `data` for command `write`: invalid value: integer `256`, expected u8>");
}

TEST_F(Commands, TextFileLines) {
  const std::string app = app_data_;
  put(app + "/lines.txt", "first\r\nsecond\n\nlast\r");
  const std::string rid = fs("read_text_file_lines", {{"path", app + "/lines.txt"}});
  ASSERT_EQ(rid.find('<'), std::string::npos) << rid;
  std::vector<std::string> got;
  for (int i = 0; i < 6; ++i) got.push_back(fs("read_text_file_lines_next", {{"rid", std::stoul(rid)}}));
  const std::string zero(1, '\0');
  EXPECT_EQ(got, (std::vector<std::string>{"bytes:first" + zero, "bytes:second" + zero, "bytes:" + zero,
                                           "bytes:last\r" + zero, "bytes:\x01", "<bad resource id " + rid + ">"}));
  EXPECT_EQ(fs("read_text_file_lines", {{"path", app + "/none"}}),
            "<failed to open file at path: " + app + "/none with error: No such file or directory (os error 2)>");
}

TEST(FsDescription, NamesTheSixteenCommands) {
  std::vector<std::string> names;
  const OJson description = make_bindings_builder();
  for (const auto& c : description["commands"]) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"exists", "mkdir", "read_dir", "read_file", "read_text_file",
                                             "read_text_file_lines", "read_text_file_lines_next", "remove", "stat",
                                             "lstat", "fstat", "size", "open", "write", "write_file",
                                             "write_text_file"}));
}

}  // namespace
}  // namespace dk::framework::fs::testing
