#include "libs/assets/serve.hpp"

#include <gtest/gtest.h>

#include "libs/assets/builder.hpp"
#include "libs/tracing-config/log.hpp"

namespace dk::assets {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class ServePage : public ::testing::Test {
 protected:
  void SetUp() override {
    owned_ = build_table({
        {"/index.html", bytes_of("<!doctype html><title>shell</title>")},
        {"/favicon.ico", bytes_of(std::string("\0\0\1\0icon", 8))},
        {"/assets/en-B3zbGOT7.js", bytes_of("export default {en: 1}")},
        {"/assets/index-Dp2_FfP1.css", bytes_of("body{}")},
        {"/docs.html", bytes_of("<p>docs</p>")},
        {"/guide/index.html", bytes_of("<p>guide</p>")},
        {"/assets/fig 1.svg", bytes_of("<svg/>")},
        {"/notes/\xE4\xB8\xAD.txt", bytes_of("zhong")},
    });
  }
  std::unique_ptr<OwnedTable> owned_;
};

TEST_F(ServePage, AnswersFilesAndFallsBackForRoutes) {
  struct Case {
    std::string_view request;
    std::string_view key;
    std::string_view type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/app/new", "/index.html", "text/html"},
      {"/app/new?record=true", "/index.html", "text/html"},
      {"/indicator", "/index.html", "text/html"},
      {"/app/note/event/42#top", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/assets/en-B3zbGOT7.js", "/assets/en-B3zbGOT7.js", "text/javascript"},
      {"/assets/en-B3zbGOT7.js?v=2", "/assets/en-B3zbGOT7.js", "text/javascript"},
      {"/assets/EN-B3zbGOT7.js", "/index.html", "text/html"},  // no case folding
      {"/assets/index-Dp2_FfP1.css", "/assets/index-Dp2_FfP1.css", "text/css"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/docs", "/docs.html", "text/html"},
      {"/docs/", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/assets/fig%201.svg", "/assets/fig 1.svg", "image/svg+xml"},
      {"/notes/%E4%B8%AD.txt", "/notes/\xE4\xB8\xAD.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    const ServeResult result = serve_page(owned_->table(), c.request);
    ASSERT_TRUE(result.response) << c.request;
    EXPECT_EQ(result.response->key, c.key) << c.request;
    EXPECT_EQ(result.response->content_type, c.type) << c.request;
    EXPECT_EQ(result.response->bytes, *owned_->table().get(c.key)) << c.request;
  }
}

TEST_F(ServePage, WithoutPageShellARouteIsAnErrorThatIsLogged) {
  const auto bare = build_table({{"/assets/a.js", bytes_of("1")}});
  std::vector<std::string> lines;
  log::Filter filter;
  log::Filter::parse("debug", filter);
  log::install_for_testing(filter, false, [&](std::string_view line) { lines.emplace_back(line); });
  const ServeResult result = serve_page(bare->table(), "/app/new/");
  log::uninstall_for_testing();
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, "asset not found: app/new");
  ASSERT_EQ(lines.size(), 4u);  // three fallbacks, then the error
  EXPECT_NE(lines[0].find("\"/app/new.html\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("\"/index.html\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("asset not found: app/new"), std::string::npos) << lines[3];
}

TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/plain", "/plain"},
      {"%41%62", "Ab"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"%e4%b8%ad", "\xE4\xB8\xAD"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E4%B8x", "\xEF\xBF\xBDx"},  // a cut sequence is one replacement
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong forms are invalid
      {"%zz%4", "%zz%4"},
      {"%2F..%2F", "/../"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

TEST(ContentType, FromExtensionThenBytes) {
  const auto type = [](std::string_view key, std::string_view bytes) {
    return content_type_of(key, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  };
  EXPECT_EQ(type("/a.JS", "x"), "text/javascript");
  EXPECT_EQ(type("/a.mjs", "x"), "text/javascript");
  EXPECT_EQ(type("/a.woff2", "x"), "font/woff2");
  EXPECT_EQ(type("/LICENSE", "  <!DOCTYPE html><p>"), "text/html");
  EXPECT_EQ(type("/image", "\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(type("/blob", "\x01\x02"), "application/octet-stream");
}

}  // namespace
}  // namespace dk::assets
