// The key-value store's commands with the program's permission lists, in data folders of the test's
// own: what pages read back, the change events, what reaches the file and when, and files that are
// not stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/plugins/store/store.hpp"

namespace dk::framework::store {
namespace {

namespace stdfs = std::filesystem;

std::string read(const stdfs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class Pred>
bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() /
            ("dk-store-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root_);
    app_ = AppBuilder()
               .paths(BaseDirs::under(root_, "zid.avedozidiri"))
               .plugin(resources::init())
               .plugin(init())
               .build();
    data_ = app_->paths().app_data();
    app_->listen(kChangeEvent, [this](const Event& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e.payload);
    });
  }
  void TearDown() override {
    app_.reset();
    stdfs::remove_all(root_);
  }

  // The answer as JSON text, or the error between angle brackets.
  std::string call(const std::string& cmd, Json args = Json::object(), const std::string& window = "main") {
    const Reply r = app_->invoke_sync(InvokeRequest::of("plugin:" + cmd, std::move(args), window));
    return r.is_ok() ? r.json().dump() : "<" + r.error_text() + ">";
  }
  std::uint32_t load(const std::string& path, Json options = nullptr) {
    const std::string rid = call("store|load", {{"path", path}, {"options", std::move(options)}});
    EXPECT_FALSE(rid.starts_with("<")) << rid;
    return rid.starts_with("<") ? 0 : static_cast<std::uint32_t>(std::stoul(rid));
  }
  std::string on(std::uint32_t rid, const std::string& cmd, Json args = Json::object()) {
    args["rid"] = rid;
    return call("store|" + cmd, std::move(args));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  void write_file(const std::string& name, const std::string& text) {
    stdfs::create_directories((data_ / name).parent_path());
    std::ofstream(data_ / name) << text;
  }

  stdfs::path root_, data_;
  std::shared_ptr<App> app_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(StoreCommands, ReadsWritesAndTellsEveryChange) {
  write_file("settings.json", R"({"theme": "dark", "size": 3})");
  const auto rid = load("settings.json", {{"defaults", {{"theme", "light"}, {"lang", "en"}}}, {"autoSave", false}});
  const std::string path = (data_ / "settings.json").string();
  EXPECT_EQ(on(rid, "get", {{"key", "theme"}}), R"(["dark",true])");  // the file over the defaults
  EXPECT_EQ(on(rid, "get", {{"key", "missing"}}), "[null,false]");
  EXPECT_EQ(on(rid, "length"), "3");
  EXPECT_EQ(on(rid, "set", {{"key", "nested"}, {"value", {{"a", {1, 2}}}}}), "null");
  EXPECT_EQ(on(rid, "set", {{"key", "nothing"}, {"value", nullptr}}), "null");
  EXPECT_EQ(on(rid, "get", {{"key", "nothing"}}), "[null,true]");
  EXPECT_EQ(on(rid, "has", {{"key", "nested"}}), "true");
  EXPECT_EQ(on(rid, "delete", {{"key", "nothing"}}), "true");
  EXPECT_EQ(on(rid, "delete", {{"key", "nothing"}}), "false");
  EXPECT_EQ(on(rid, "keys"), R"(["lang","theme","size","nested"])");
  EXPECT_EQ(on(rid, "values"), R"(["en","dark",3,{"a":[1,2]}])");
  EXPECT_EQ(on(rid, "entries"), R"([["lang","en"],["theme","dark"],["size",3],["nested",{"a":[1,2]}]])");
  const std::string head = R"({"path":")" + path + R"(","resourceId":)" + std::to_string(rid);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          head + R"(,"key":"nested","value":{"a":[1,2]},"exists":true})",
                          head + R"(,"key":"nothing","value":null,"exists":true})",
                          head + R"(,"key":"nothing","value":null,"exists":false})",
                      }));
  // Reset tells of each member that differs from the defaults; clear of each member.
  EXPECT_EQ(on(rid, "reset"), "null");
  EXPECT_EQ(on(rid, "entries"), R"([["lang","en"],["theme","light"]])");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          head + R"(,"key":"theme","value":"light","exists":true})",
                          head + R"(,"key":"size","value":null,"exists":false})",
                          head + R"(,"key":"nested","value":null,"exists":false})",
                      }));
  EXPECT_EQ(on(rid, "clear"), "null");
  EXPECT_EQ(on(rid, "length"), "0");
  EXPECT_EQ(events().size(), 2u);
  // Without auto-save nothing was written until asked.
  EXPECT_EQ(read(data_ / "settings.json"), R"({"theme": "dark", "size": 3})");
  EXPECT_EQ(on(rid, "set", {{"key", "ünï"}, {"value", {{"b", true}}}}), "null");
  EXPECT_EQ(on(rid, "save"), "null");
  EXPECT_EQ(read(data_ / "settings.json"), "{\n  \"ünï\": {\n    \"b\": true\n  }\n}");
}

TEST_F(StoreCommands, EveryWindowGetsTheSameStoreAndReloadReadsTheFile) {
  EXPECT_EQ(call("store|get_store", {{"path", "a.json"}}), "null");
  const auto rid = load("a.json", {{"autoSave", false}});
  EXPECT_EQ(call("store|load", {{"path", "./a.json"}}, "indicator"), std::to_string(rid));
  EXPECT_EQ(call("store|get_store", {{"path", "a.json"}}, "indicator"), std::to_string(rid));
  EXPECT_EQ(call("store|set", {{"rid", rid}, {"key", "k"}, {"value", 1}}, "indicator"), "null");
  EXPECT_EQ(on(rid, "get", {{"key", "k"}}), "[1,true]");

  EXPECT_EQ(on(rid, "reload"), "<No such file or directory (os error 2)>");
  write_file("a.json", R"({"other": 2})");
  EXPECT_EQ(on(rid, "reload"), "null");  // merged into what is in memory, untold
  EXPECT_EQ(on(rid, "entries"), R"([["k",1],["other",2]])");
  EXPECT_EQ(on(rid, "reload", {{"ignoreDefaults", true}}), "null");
  EXPECT_EQ(on(rid, "entries"), R"([["other",2]])");
  EXPECT_EQ(events().size(), 1u);

  // Closed, its number is gone and the next load reads the file again.
  EXPECT_EQ(call("resources|close", {{"rid", rid}}), "null");
  EXPECT_EQ(call("store|get_store", {{"path", "a.json"}}), "null");
  EXPECT_EQ(on(rid, "keys"), "<bad resource id " + std::to_string(rid) + ">");
  const auto again = load("a.json");
  EXPECT_NE(again, rid);
  EXPECT_EQ(on(again, "keys"), R"(["other"])");
  // createNew starts from the defaults, whatever the file holds.
  const auto fresh = load("a.json", {{"createNew", true}, {"defaults", {{"d", 0}}}});
  EXPECT_EQ(on(fresh, "entries"), R"([["d",0]])");
  EXPECT_EQ(on(again, "keys"), "<bad resource id " + std::to_string(again) + ">");
}

TEST_F(StoreCommands, AutoSaveWritesOnceTheChangesPause) {
  const auto rid = load("sub/auto.json", {{"autoSave", 300}});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(on(rid, "set", {{"key", "n"}, {"value", i}}), "null");
  EXPECT_FALSE(stdfs::exists(data_ / "sub/auto.json"));  // the quiet time has not passed yet
  ASSERT_TRUE(eventually([&] { return read(data_ / "sub/auto.json") == "{\n  \"n\": 4\n}"; }));

  // The default quiet time; a close writes what is still pending at once.
  const auto other = load("other.json");
  EXPECT_EQ(on(other, "set", {{"key", "x"}, {"value", "y"}}), "null");
  ASSERT_TRUE(eventually([&] { return stdfs::exists(data_ / "other.json"); }));
  const auto closing = load("closing.json", {{"autoSave", 60000}});
  EXPECT_EQ(on(closing, "set", {{"key", "x"}, {"value", 1}}), "null");
  EXPECT_EQ(call("resources|close", {{"rid", closing}}), "null");
  EXPECT_EQ(read(data_ / "closing.json"), "{\n  \"x\": 1\n}");
}

TEST_F(StoreCommands, UnsavedChangesAreWrittenAtExit) {
  const auto manual = load("manual.json", {{"autoSave", false}});
  EXPECT_EQ(on(manual, "set", {{"key", "kept"}, {"value", true}}), "null");
  const auto untouched = load("untouched.json", {{"defaults", {{"a", 1}}}});
  (void)untouched;
  app_->run_exit_hooks();
  EXPECT_EQ(read(data_ / "manual.json"), "{\n  \"kept\": true\n}");
  EXPECT_FALSE(stdfs::exists(data_ / "untouched.json"));  // nothing changed, nothing written
}

TEST_F(StoreCommands, BrokenFilesAreReportedAndLeftAlone) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"a\": 1,", "Failed to deserialize store. parse error at line 1, column 9: syntax error while parsing "
                     "object key - unexpected end of input; expected string literal"},
      {"[1, 2]", "Failed to deserialize store. invalid type: sequence, expected a map"},
      {"", "Failed to deserialize store. parse error at line 1, column 1: syntax error while parsing value - "
           "unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    write_file("broken.json", c.text);
    EXPECT_EQ(call("store|load", {{"path", "broken.json"}, {"options", {{"defaults", {{"a", 0}}}}}}),
              std::string("<") + c.error + ">");
    EXPECT_EQ(call("store|get_store", {{"path", "broken.json"}}), "null");
  }
  // A store whose file breaks later keeps what it has when reloaded, and so does the file.
  write_file("later.json", R"({"a": 1})");
  const auto rid = load("later.json", {{"autoSave", false}});
  write_file("later.json", "not json");
  EXPECT_TRUE(on(rid, "reload").starts_with("<Failed to deserialize store. ")) << on(rid, "reload");
  EXPECT_EQ(on(rid, "entries"), R"([["a",1]])");
  app_->run_exit_hooks();
  EXPECT_EQ(read(data_ / "broken.json"), "");
  EXPECT_EQ(read(data_ / "later.json"), "not json");
}

TEST_F(StoreCommands, RefusedPathsAndArguments) {
  const struct {
    Json args;
    std::string expected;
  } cases[] = {
      {{{"path", "/etc/passwd"}}, "<forbidden path: /etc/passwd>"},
      {{{"path", "../escape.json"}}, "<forbidden path: ../escape.json>"},
      {{{"path", "a/../../escape.json"}}, "<forbidden path: a/../../escape.json>"},
      {{{"path", ""}}, "<forbidden path: >"},
      {{{"path", "dir/"}}, "<forbidden path: dir/>"},
      {{{"path", "a.json"}, {"options", {{"autoSave", -1}}}},
       "<invalid args `options` for command `load`: data did not match any variant of untagged enum AutoSave>"},
      {{{"path", "a.json"}, {"options", {{"defaults", {1, 2}}}}},
       "<invalid args `options` for command `load`: invalid type: sequence, expected a map>"},
      {{{"path", "a.json"}, {"options", {{"serializeFnName", "toml"}}}}, "<Serialize function not found: toml>"},
      {{}, "<invalid args `path` for command `load`: command load missing required key path>"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("store|load", c.args), c.expected) << c.args.dump();
  const auto rid = load("a.json");
  EXPECT_EQ(on(rid, "set", {{"key", "k"}}), "<invalid args `value` for command `set`: command set missing required key value>");
  EXPECT_EQ(on(rid + 100, "get", {{"key", "k"}}), "<bad resource id " + std::to_string(rid + 100) + ">");
  EXPECT_FALSE(stdfs::exists(root_ / "escape.json"));
}

}  // namespace
}  // namespace dk::framework::store
