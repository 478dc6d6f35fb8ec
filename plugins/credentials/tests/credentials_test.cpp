// The credential store through the program's own permission lists, in a private session: built with
// DK_CREDENTIALS_KEYRING the session runs gnome-keyring-daemon, otherwise it has no Secret Service.
#include "plugins/credentials/credentials.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "framework/app.hpp"
#include "libs/tracing-config/log.hpp"
#include "libs/testing/private_session.hpp"

namespace dk::credentials {
namespace {

using namespace std::chrono_literals;
using framework::InvokeRequest;
using framework::Json;
using framework::Reply;
using dk::testing::PrivateSession;

#ifdef DK_CREDENTIALS_KEYRING
constexpr bool kKeyring = true;
#else
constexpr bool kKeyring = false;
#endif

const std::string kSecret = "sk-test-7f3a9c1e";
const std::string kOtherSecret = "sk-other-密钥-b2d4";

class Credentials : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new PrivateSession(kKeyring ? PrivateSession::Kind::Keyring : PrivateSession::Kind::NoSecretService);
  }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }

  void SetUp() override {
    log::install_for_testing(log::build_filter("trace"), false, [this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      log_text += std::string(line) + "\n";
    });
    app = framework::AppBuilder().plugin(init()).build();
  }

  // Whatever a test did, no secret reached the log at any level.
  void TearDown() override {
    app.reset();
    log::uninstall_for_testing();
    for (const auto& secret : {kSecret, kOtherSecret, std::string("first-value"), std::string("second-value")})
      EXPECT_EQ(log_text.find(secret), std::string::npos) << secret << " in the log:\n" << log_text;
  }

  Reply call(const std::string& command, Json args, const std::string& window = "main") {
    return app->invoke_sync(InvokeRequest::of("plugin:credentials|" + command, std::move(args), window));
  }
  Json get(const std::string& provider) {
    const Reply r = call("get", {{"provider", provider}});
    EXPECT_TRUE(r.is_ok()) << r.error_text();
    return r.is_ok() ? Json::parse(r.json().dump()) : Json("<error>");
  }
  std::size_t log_count(const std::string& text) {
    std::lock_guard lock(log_mutex);
    std::size_t n = 0;
    for (auto at = log_text.find(text); at != std::string::npos; at = log_text.find(text, at + 1)) ++n;
    return n;
  }

  static inline PrivateSession* session = nullptr;
  std::shared_ptr<framework::App> app;
  std::mutex log_mutex;
  std::string log_text;
};

TEST_F(Credentials, SetGetDeleteRoundTrip) {
  EXPECT_EQ(get("OpenAI"), Json(nullptr));
  // The answer says whether the key outlives the program: only a keyring keeps it.
  const Reply stored = call("set", {{"provider", "OpenAI"}, {"secret", kSecret}});
  ASSERT_TRUE(stored.is_ok()) << stored.error_text();
  EXPECT_EQ(Json::parse(stored.json().dump()), Json(kKeyring));
  // The indicator's pages are granted the same commands.
  ASSERT_TRUE(call("set", {{"provider", "Anthropic"}, {"secret", kOtherSecret}}, "indicator").is_ok());
  EXPECT_EQ(get("OpenAI"), Json(kSecret));
  EXPECT_EQ(get("Anthropic"), Json(kOtherSecret));
  EXPECT_EQ(get("Google"), Json(nullptr));

  ASSERT_TRUE(call("delete", {{"provider", "OpenAI"}}).is_ok());
  EXPECT_EQ(get("OpenAI"), Json(nullptr));
  EXPECT_EQ(get("Anthropic"), Json(kOtherSecret));
  // Deleting what is not there is not a failure.
  const Reply again = call("delete", {{"provider", "OpenAI"}});
  EXPECT_TRUE(again.is_ok()) << again.error_text();

  EXPECT_EQ(call("set", {{"provider", "OpenAI"}}).error_text(),
            "invalid args `secret` for command `set`: command set missing required key secret");
}

TEST_F(Credentials, LaterOfTwoQuickWritesStays) {
  std::mutex m;
  std::condition_variable cv;
  int answered = 0;
  auto done = [&](Reply r) {
    EXPECT_TRUE(r.is_ok()) << r.error_text();
    std::lock_guard lock(m);
    ++answered;
    cv.notify_all();
  };
  for (int round = 0; round < 10; ++round) {
    app->invoke(InvokeRequest::of("plugin:credentials|set", {{"provider", "Qwen"}, {"secret", "first-value"}}), done);
    app->invoke(InvokeRequest::of("plugin:credentials|set", {{"provider", "Qwen"}, {"secret", "second-value"}}), done);
    // A read that arrives after the writes sees the last of them.
    EXPECT_EQ(get("Qwen"), Json("second-value")) << "round " << round;
  }
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return answered == 20; }));
}

#ifdef DK_CREDENTIALS_KEYRING

TEST_F(Credentials, KeysLiveInTheKeyring) {
  ASSERT_TRUE(call("set", {{"provider", "DeepSeek"}, {"secret", kSecret}}).is_ok());
  EXPECT_TRUE(app->state<CredentialState>().store().persistent());
  // Read back past the plugin, straight from the Secret Service.
  gchar* found = secret_password_lookup_sync(schema(), nullptr, nullptr, "provider", "DeepSeek", nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), kSecret);
  secret_password_free(found);
  // A store opened later (the next start) finds it.
  auto later = open_store();
  EXPECT_EQ(later->get("DeepSeek").value(), std::optional<std::string>(kSecret));
  ASSERT_TRUE(call("delete", {{"provider", "DeepSeek"}}).is_ok());
  EXPECT_EQ(secret_password_lookup_sync(schema(), nullptr, nullptr, "provider", "DeepSeek", nullptr), nullptr);
  EXPECT_EQ(log_count("no Secret Service"), 0u);
}

#else

TEST_F(Credentials, WithoutSecretServiceKeysStayInMemoryOnly) {
  ASSERT_TRUE(call("set", {{"provider", "Kimi"}, {"secret", kSecret}}).is_ok());
  ASSERT_TRUE(call("set", {{"provider", "Zhipu"}, {"secret", kOtherSecret}}).is_ok());
  EXPECT_EQ(get("Kimi"), Json(kSecret));
  ASSERT_TRUE(call("delete", {{"provider", "Zhipu"}}).is_ok());
  EXPECT_FALSE(app->state<CredentialState>().store().persistent());
  EXPECT_EQ(session->files_in_home(), std::vector<std::string>{});
  // One warning for the process, however many stores are opened.
  const std::size_t warnings = log_count("no Secret Service on the session bus");
  EXPECT_LE(warnings, 1u);
  EXPECT_FALSE(open_store()->persistent());
  EXPECT_EQ(log_count("no Secret Service on the session bus"), warnings);
  // The memory is the process's: a new program starts empty.
  auto fresh = framework::AppBuilder().plugin(init()).build();
  const Reply r = fresh->invoke_sync(InvokeRequest::of("plugin:credentials|get", {{"provider", "Kimi"}}));
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(r.json().is_null());
}

#endif

}  // namespace
}  // namespace dk::credentials
