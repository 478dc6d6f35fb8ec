#include "plugins/misc/misc.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <regex>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "libs/crypto/aes.hpp"
#include "libs/http/testing/http_server.hpp"
#include "libs/testing/temp_dir.hpp"
#include "plugins/misc/wav.hpp"

namespace dk::misc {
namespace {

using namespace std::chrono_literals;
using framework::Json;
using framework::OJson;
using framework::Reply;

// Keeps the channel messages the pages would receive.
class ChannelHost : public framework::WindowHost {
 public:
  void run_callback(const std::string&, std::uint32_t id, const OJson& payload, framework::CallbackKind) override {
    std::lock_guard lock(mutex);
    messages[id].push_back(payload);
    changed.notify_all();
  }
  bool has_window(const std::string& label) const override { return label == "main" || label == "indicator"; }
  // Waits (bounded) for the end of channel `id` and answers what it carried.
  std::vector<OJson> finished(std::uint32_t id) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return !messages[id].empty() && messages[id].back().contains("end"); });
    return messages[id];
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint32_t, std::vector<OJson>> messages;
};

// The program's own permission lists, plus the commands its pages are not given.
const framework::CommandAuthority& everything_granted() {
  static const framework::CommandAuthority authority = [] {
    Json decl = Json::parse(framework::CommandAuthority::builtin_declaration());
    for (const char* c : {"is-online", "get-user-location", "get-wav-duration", "get-long-os-version", "get-cpu-arch"}) {
      decl["capability"]["permissions"].push_back(std::string("misc:allow-") + c);
    }
    return framework::CommandAuthority::from_json(decl);
  }();
  return authority;
}

class MiscPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<ChannelHost>();
    host = owned.get();
    app = framework::AppBuilder()
              .host(std::move(owned))
              .authority(everything_granted())
              .paths(framework::BaseDirs::under(root.path(), "zid.avedozidiri"))
              .plugin(init())
              .build();
    program = framework::AppBuilder().plugin(init()).build();
  }
  Reply call(const std::string& command, Json args = Json::object()) {
    return app->invoke_sync(framework::InvokeRequest::of("plugin:misc|" + command, std::move(args)));
  }
  static std::string error_of(const Reply& r) { return r.is_ok() ? "<ok: " + r.json().dump() + ">" : r.error_text(); }

  dk::testing::TempDir root;
  ChannelHost* host = nullptr;
  std::shared_ptr<framework::App> app;
  std::shared_ptr<framework::App> program;  // with the program's own permission lists
};

TEST_F(MiscPlugin, AppInfoHasFifteenTextsInOrder) {
  const Reply r = call("get_app_info");
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  std::vector<std::string> keys;
  for (auto it = r.json().begin(); it != r.json().end(); ++it) {
    keys.push_back(it.key());
    EXPECT_TRUE(it.value().is_string()) << it.key();
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "build_timestamp", "description", "authors",
                                            "crate_name", "target_arch", "platform", "os_version", "cpu_arch",
                                            "fingerprint", "host_name", "os_locale", "os_timezone", "env"}));
  const OJson& info = r.json();
  EXPECT_EQ(info["name"], "Dorrinkale");
  EXPECT_EQ(info["version"], "1.4.4");
  EXPECT_EQ(info["crate_name"], "Dorrinkale");
  EXPECT_EQ(info["build_timestamp"], "1765788699");
  EXPECT_EQ(info["env"], "prod");
  EXPECT_EQ(info["platform"], "macos");
  EXPECT_EQ(info["target_arch"], "x64");
  EXPECT_EQ(info["fingerprint"], call("get_fingerprint").json());
  EXPECT_TRUE(std::regex_match(info["fingerprint"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(info["os_version"], call("get_long_os_version").json());
  EXPECT_EQ(info["cpu_arch"], call("get_cpu_arch").json());
}

TEST_F(MiscPlugin, EncryptionCommandsAndTheirRefusals) {
  const Reply absent = call("encrypt_string", {{"plaintext", "hello"}});
  const Reply null = call("encrypt_string", {{"plaintext", "hello"}, {"secret", nullptr}});
  ASSERT_TRUE(absent.is_ok() && null.is_ok());
  EXPECT_EQ(call("decrypt_string", {{"encrypted", absent.json()}, {"secret", nullptr}}).json(), "hello");
  EXPECT_EQ(call("decrypt_string", {{"encrypted", null.json()}}).json(), "hello");
  EXPECT_EQ(error_of(call("decrypt_string", {{"encrypted", null.json()}, {"secret", ""}})),
            "decryption failed: invalid key or corrupted data");
  EXPECT_EQ(error_of(call("decrypt_string", {{"encrypted", "QUJD"}})), "invalid format: data too short");
  EXPECT_EQ(error_of(call("encrypt_string", {{"plaintext", 5}})),
            "invalid args `plaintext` for command `encrypt_string`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(call("decrypt_string", Json::object())),
            "invalid args `encrypted` for command `decrypt_string`: command decrypt_string missing required key encrypted");
}

TEST_F(MiscPlugin, NamesMatchExactlyAndPagesGetOnlyTheirCommands) {
  auto refused = [&](framework::App& a, const std::string& cmd) {
    return error_of(a.invoke_sync(framework::InvokeRequest::of(cmd)));
  };
  EXPECT_EQ(refused(*app, "plugin:misc|Get_App_Info"), "Command plugin:misc|Get_App_Info not allowed by ACL");
  EXPECT_EQ(refused(*app, "plugin:misc|get_app_infx"), "Command plugin:misc|get_app_infx not allowed by ACL");
  for (const char* c : {"is_online", "get_user_location", "get_wav_duration", "get_long_os_version", "get_cpu_arch"}) {
    EXPECT_EQ(refused(*program, std::string("plugin:misc|") + c),
              std::string("Command plugin:misc|") + c + " not allowed by ACL");
  }
  EXPECT_TRUE(program->invoke_sync(framework::InvokeRequest::of("plugin:misc|get_fingerprint")).is_ok());
}

TEST_F(MiscPlugin, DownloadReportsProgressOnItsChannel) {
  testing::HttpServer server;
  server.route("/model.bin", [](const testing::Request&, testing::Connection& c) { c.respond(200, std::string(1000, 'm')); });
  const std::string target = (app->paths().app_data() / "models/model.bin").string();
  const Reply r = call("download_file", {{"url", server.url("/model.bin")}, {"filePath", target}, {"onProgress", "__CHANNEL__:7"}});
  ASSERT_TRUE(r.is_ok()) << r.error_text();
  EXPECT_EQ(r.json(), target);
  EXPECT_EQ(testing::read_file(target), std::string(1000, 'm'));
  const auto messages = host->finished(7);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].dump(), R"({"message":{"downloaded":0,"total":1000,"progress":0},"index":0})");
  EXPECT_EQ(messages[1].dump(), R"({"message":{"downloaded":1000,"total":1000,"progress":100},"index":1})");
  EXPECT_EQ(messages[2].dump(), R"({"message":{"downloaded":1000,"total":1000,"progress":100},"index":2})");
  EXPECT_EQ(messages[3].dump(), R"({"end":true,"index":3})");
  // Without a headers key nothing beyond the client's own headers is sent.
  EXPECT_EQ(server.requests().front().headers.count("x-request-data"), 0u);

  const Reply failed = call("download_file", {{"url", server.url("/missing")}, {"filePath", target},
                                              {"headers", {{"X-Request-Data", "abc"}}}, {"onProgress", "__CHANNEL__:8"}});
  EXPECT_EQ(error_of(failed), "Download failed: HTTP 404 Not Found");
  EXPECT_EQ(server.requests().back().headers.at("x-request-data"), "abc");
  EXPECT_EQ(host->finished(8).size(), 1u);  // only the end

  // Only the application data directory is written to.
  const std::string outside = (root.path() / "home/.bashrc").string();
  EXPECT_EQ(error_of(call("download_file", {{"url", server.url("/model.bin")}, {"filePath", outside},
                                            {"onProgress", "__CHANNEL__:9"}})),
            "Download refused: the target is outside the application data directory: " + outside);
  EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(MiscPlugin, SoundAndWavCommands) {
  EXPECT_EQ(error_of(call("play_sound_effect", {{"soundType", "Beep"}})),
            "invalid args `soundType` for command `play_sound_effect`: unknown variant `Beep`, expected "
            "`DictationStart` or `DictationStop`");
  // Answers at once; whether a server plays it shows only in the log.
  ::setenv("PULSE_SERVER", "unix:/nonexistent/dk-misc-test", 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(call("play_sound_effect", {{"soundType", "DictationStop"}}).is_ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  testing::TempDir dir;
  const std::string path = dir / "start.wav";
  const auto bytes = sound_bytes(SoundEffectType::DictationStart);
  testing::write_file(path, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(call("get_wav_duration", {{"wavPath", path}}).json(), 253);
  EXPECT_EQ(error_of(call("get_wav_duration", {{"wavPath", dir / "none.wav"}})), "WAV file not found");
}

TEST_F(MiscPlugin, OnlineProbeUsesThePingOnThePath) {
  testing::TempDir dir;
  const std::string ping = dir / "ping";
  testing::write_file(ping, "#!/bin/sh\necho '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.040 ms'\nsleep 30\n");
  ::chmod(ping.c_str(), 0755);
  ::setenv("PATH", dir.path().c_str(), 1);
  EXPECT_EQ(call("is_online").json(), true);
  ::setenv("PATH", (dir / "empty").c_str(), 1);
  EXPECT_EQ(call("is_online").json(), false);
}

TEST(MiscBindings, DescribeEveryCommandInOrder) {
  const OJson b = make_bindings_builder();
  std::vector<std::string> names;
  for (const auto& c : b["commands"]) {
    names.push_back(c["name"]);
    EXPECT_EQ(c["async"], true);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_fingerprint", "get_cpu_arch", "get_long_os_version", "is_online",
                                             "get_app_info", "get_wav_duration", "get_user_location", "encrypt_string",
                                             "decrypt_string", "download_file", "play_sound_effect"}));
  EXPECT_EQ(b["commands"][9]["params"].dump(),
            R"([{"name":"url","type":"string"},{"name":"file_path","type":"string"},)"
            R"({"name":"headers","type":"Record<string, string> | null"},)"
            R"({"name":"on_progress","type":"Channel<DownloadProgress>"}])");
  EXPECT_EQ(b["commands"][0]["doc"], "");
  EXPECT_NE(b["commands"][7]["doc"].get<std::string>().find("nonce[12] + ciphertext + authTag[16]"), std::string::npos);
  std::vector<std::string> types;
  for (const auto& t : b["types"]) types.push_back(t["name"]);
  EXPECT_EQ(types, (std::vector<std::string>{"AppInfo", "LocationInfo", "SoundEffectType", "DownloadProgress"}));
}

}  // namespace
}  // namespace dk::misc
