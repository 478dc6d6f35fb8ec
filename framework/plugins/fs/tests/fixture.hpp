// An application with the fs plugin, the program's own permission lists and every base directory
// inside a fresh temporary folder, and a plain way to call its commands.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins/fs/fs.hpp"
#include "framework/plugins/path/path.hpp"
#include "framework/plugins/resources/resources.hpp"

namespace dk::framework::fs::testing {

namespace stdfs = std::filesystem;

inline std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class FsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dk-fs-XXXXXX";
    root_ = stdfs::path(::mkdtemp(tmpl));
    dirs_ = BaseDirs::under(root_, "zid.avedozidiri");
    app_data_ = dirs_.app_data().string();
    desktop_ = dirs_.get(BaseDirectory::Desktop).string();
    stdfs::create_directories(dirs_.app_data());
    stdfs::create_directories(desktop_);
    app_ = AppBuilder().paths(dirs_).plugin(init()).plugin(resources::init()).build();
  }
  void TearDown() override {
    app_.reset();
    stdfs::remove_all(root_);
  }

  // The answer as text: the JSON, "bytes:" and the bytes, or the error text in angle brackets.
  static std::string text_of(const Reply& r) {
    if (!r.is_ok()) return "<" + r.error_text() + ">";
    if (r.is_bytes()) return "bytes:" + std::string(r.data().begin(), r.data().end());
    return r.json().dump();
  }
  std::string call(const std::string& command, Json args, const std::string& webview = "main") {
    InvokeRequest request = InvokeRequest::of("plugin:" + command, std::move(args));
    request.webview = webview;
    return text_of(app_->invoke_sync(std::move(request)));
  }
  std::string fs(const std::string& command, Json args) { return call("fs|" + command, std::move(args)); }
  // write_text_file as the package sends it: the bytes as the body, the path and options in headers.
  std::string write_text(const std::string& path, const std::string& text, const std::string& options = "undefined",
                         const std::string& command = "write_text_file") {
    InvokeRequest request = InvokeRequest::of("plugin:fs|" + command);
    request.bytes = std::vector<std::uint8_t>(text.begin(), text.end());
    request.headers = {{"path", encode(path)}, {"options", options}};
    return text_of(app_->invoke_sync(std::move(request)));
  }
  static std::string encode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  }
  static std::string forbidden(const std::string& path) { return "<forbidden path: " + path + ">"; }

  stdfs::path root_;
  BaseDirs dirs_;
  std::string app_data_, desktop_;
  std::shared_ptr<App> app_;
};

}  // namespace dk::framework::fs::testing
