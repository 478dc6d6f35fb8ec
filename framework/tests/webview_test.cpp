#include "framework/webview.hpp"

#include <gtest/gtest.h>

namespace dk::framework::webview {
namespace {

TEST(WebView, InitScriptCarriesTheLabelAsData) {
  const std::string script = init_script("ma\"in</script>");
  EXPECT_EQ(script.find("__DORRINKALE_CONFIG__"), std::string::npos);
  EXPECT_NE(script.find(R"({"label":"ma\"in</script>","os":{"eol":"\n","os_type":"macos")"), std::string::npos);
  EXPECT_NE(script.find("__TAURI_INTERNALS__"), std::string::npos);
}

TEST(WebView, OnlyOurSchemeIsLocalAndWebLinksGoOutside) {
  const std::pair<std::string_view, Navigation> cases[] = {
      {"dorrinkale://localhost/app/new?record=true", Navigation::Allow},
      {"dorrinkale://localhost", Navigation::Allow},
      {"dorrinkale://localhost#x", Navigation::Allow},
      {"dorrinkale://localhost.evil.example/", Navigation::Refuse},
      {"dorrinkale://other/", Navigation::Refuse},
      {"https://example.com/a", Navigation::External},
      {"HTTP://example.com", Navigation::External},
      {"mailto:someone@example.com", Navigation::External},
      {"javascript:alert(1)", Navigation::Refuse},
      {"file:///etc/passwd", Navigation::Refuse},
      {"data:text/html,<p>x", Navigation::Refuse},
      {"", Navigation::Refuse},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(classify_navigation(url), expected) << url;
  // New windows: secure web addresses only.
  const std::pair<std::string_view, Navigation> new_windows[] = {
      {"https://example.com/help", Navigation::External}, {"HTTPS://example.com", Navigation::External},
      {"http://example.com/", Navigation::Refuse},         {"mailto:someone@example.com", Navigation::Refuse},
      {"dorrinkale://localhost/app", Navigation::Refuse},  {"javascript:alert(1)", Navigation::Refuse},
  };
  for (const auto& [url, expected] : new_windows) EXPECT_EQ(classify_new_window(url), expected) << url;
  EXPECT_EQ(page_url("/indicator"), "dorrinkale://localhost/indicator");
  EXPECT_EQ(page_url("app/new?x"), "dorrinkale://localhost/app/new?x");
  EXPECT_EQ(page_url("dorrinkale://localhost/a"), "dorrinkale://localhost/a");
}

TEST(WebView, MessagesFromThePage) {
  auto json = parse_message(R"({"cmd":"plugin:windows|window_show","json":"{\"window\":{\"type\":\"main\"}}","headers":{"path":"a%20b"}})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->cmd, "plugin:windows|window_show");
  EXPECT_EQ(json->json_args, R"({"window":{"type":"main"}})");
  EXPECT_FALSE(json->bytes);
  EXPECT_EQ(json->headers.at("path"), "a%20b");

  auto bytes = parse_message(R"({"cmd":"plugin:fs|write_file","b64":"AAEC/w=="})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes->bytes, (std::vector<std::uint8_t>{0, 1, 2, 255}));
  for (std::string_view shape : {R"({"cmd":"c","headers":{"b64":"x","path":"p"},"b64":"AAEC/w=="})",
                                 R"({"cmd":"c","b64":"AAEC\u002fw=="})", R"({"b64":"AAEC/w==","cmd":"c"})"}) {
    auto call = parse_message(shape);
    ASSERT_TRUE(call) << shape;
    EXPECT_EQ(call->cmd, "c");
    EXPECT_EQ(*call->bytes, (std::vector<std::uint8_t>{0, 1, 2, 255})) << shape;
  }
  EXPECT_EQ(parse_message(R"({"cmd":"c","b64":""})")->bytes->size(), 0u);

  for (std::string_view bad : {"", "[]", R"({"json":"{}"})", R"({"cmd":5})", R"({"cmd":"x","b64":"!!"})",
                               R"({"b64":"AAEC"})"})
    EXPECT_FALSE(parse_message(bad)) << bad;
}

TEST(WebView, InvokesWithABytesBody) {
  auto call = parse_body_invoke("/__invoke__/plugin%3Afs%7Cwrite_file", "%7B%22path%22%3A%22a%2520b%22%7D", {1, 2});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "plugin:fs|write_file");
  EXPECT_EQ(call->headers.at("path"), "a%20b");
  EXPECT_EQ(*call->bytes, (std::vector<std::uint8_t>{1, 2}));
  auto bare = parse_body_invoke("/__invoke__/plugin%3Acontract%7Ccount", nullptr, {});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->headers.empty());
  EXPECT_EQ(bare->bytes->size(), 0u);
  EXPECT_FALSE(parse_body_invoke("/assets/index.js", nullptr, {}));
  EXPECT_FALSE(parse_body_invoke("/__invoke__/", nullptr, {}));
  EXPECT_FALSE(parse_body_invoke("/__invoke__/x", "%5B%5D", {}));
}

TEST(WebView, RepliesAndCallbacksAreData) {
  EXPECT_EQ(reply_text({true, R"({"a":1})", std::nullopt}), R"({"ok":true,"json":"{\"a\":1}"})");
  EXPECT_EQ(reply_text({false, R"("Command x not found")", std::nullopt}),
            R"({"ok":false,"json":"\"Command x not found\""})");
  EXPECT_EQ(reply_text({true, "", std::vector<std::uint8_t>{1, 2, 3}}), "AQID");
  EXPECT_EQ(reply_text({true, "", std::vector<std::uint8_t>{}}), "");
  EXPECT_EQ(reply_text({false, "", std::vector<std::uint8_t>{1, 2, 3}}), R"({"ok":false,"b64":"AQID"})");

  const std::string payload = R"({"event":"x","payload":"');alert(1);//\u2028</script>\\"})";
  const std::string script = callback_script(7, payload);
  const std::string prefix = "window.__TAURI_INTERNALS__&&window.__TAURI_INTERNALS__.runCallback(7,JSON.parse(";
  ASSERT_EQ(script.substr(0, prefix.size()), prefix);
  ASSERT_EQ(script.substr(script.size() - 2), "))");
  // The argument is one string literal that reads back as the payload text.
  const std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), payload);
}

TEST(WebView, DroppedUriListsGiveLocalPaths) {
  const std::string list =
      "# dragged from the file manager\r\n"
      "file:///home/u/Talk%201.mp3\r\n"
      "file://localhost/tmp/%E4%BC%9A%E8%AE%AE.wav\r\n"
      "FILE:///tmp/upper.wav\n"
      "file://otherhost/share/remote.wav\r\n"
      "https://example.com/a.mp3\r\n"
      "file:relative.wav\r\n"
      "file:///tmp/nul%00cut.wav\r\n"
      "\r\n"
      "file:///tmp/last.wav";
  EXPECT_EQ(paths_from_uri_list(list), (std::vector<std::string>{"/home/u/Talk 1.mp3", "/tmp/会议.wav",
                                                                 "/tmp/upper.wav", "/tmp/last.wav"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(WebView, DragMessagesAsTheWebViewModuleReadsThem) {
  const std::vector<std::string> paths = {"/a b.wav"};
  const auto text = [](const DragMessage& m) { return std::string(m.event) + " " + m.payload.dump(); };
  EXPECT_EQ(text(drag_message({DragEvent::Kind::Enter, paths, 3, 4.5})),
            R"(tauri://drag-enter {"paths":["/a b.wav"],"position":{"x":3.0,"y":4.5}})");
  EXPECT_EQ(text(drag_message({DragEvent::Kind::Over, {}, 5, 6})), R"(tauri://drag-over {"position":{"x":5.0,"y":6.0}})");
  EXPECT_EQ(text(drag_message({DragEvent::Kind::Drop, paths, 7, 8})),
            R"(tauri://drag-drop {"paths":["/a b.wav"],"position":{"x":7.0,"y":8.0}})");
  EXPECT_EQ(text(drag_message({DragEvent::Kind::Leave, {}, 0, 0})), "tauri://drag-leave null");
}

TEST(WebView, Base64RoundTrips) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 200));
  }
  EXPECT_EQ(base64_encode({'M', 'a'}), "TWE=");
  for (std::string_view bad : {"TWE", "TW=E", "T===", "TWE=TWE=", "TW\n="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace dk::framework::webview
