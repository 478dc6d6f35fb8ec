// The dialog commands as the pinned package calls them, answered by the queue backend, with the
// program's own permission lists.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/app.hpp"
#include "framework/asset_protocol.hpp"
#include "framework/context.hpp"
#include "framework/plugins/dialog/dialog.hpp"
#include "framework/plugins/fs/fs.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::framework::dialog {
namespace {

class Dialogs : public ::testing::Test {
 protected:
  std::string call(const std::string& command, Json args) {
    const Reply r = app_->invoke_sync(InvokeRequest::of("plugin:dialog|" + command, std::move(args)));
    return r.is_ok() ? r.json().dump() : "<" + r.error_text() + ">";
  }
  std::shared_ptr<QueueBackend> queue_ = std::make_shared<QueueBackend>();
  std::shared_ptr<App> app_ = AppBuilder().plugin(init(queue_)).build();
};

TEST_F(Dialogs, FileDialogsAnswerThePickedPathsInTheShapeAsked) {
  struct Case {
    const char* command;
    Json options;
    Json picked;
    const char* answer;
  } cases[] = {
      {"open", Json::object(), "/music/a.wav", R"("/music/a.wav")"},
      {"open", {{"multiple", true}}, Json::array({"/m/a.wav", "/m/b.mp3"}), R"(["/m/a.wav","/m/b.mp3"])"},
      {"open", {{"multiple", true}}, "/m/a.wav", R"(["/m/a.wav"])"},
      {"open", Json::object(), Json::array({"/m/a.wav", "/m/b.mp3"}), R"("/m/a.wav")"},
      {"open", {{"directory", true}}, "/m", R"("/m")"},
      {"open", {{"multiple", true}}, nullptr, "null"},
      {"open", {{"multiple", true}}, Json::array(), "null"},
      {"save", {{"defaultPath", "/docs/talk.txt"}}, "/docs/talk (1).txt", R"("/docs/talk (1).txt")"},
      {"save", Json::object(), nullptr, "null"},
  };
  for (const auto& c : cases) {
    queue_->push(c.picked);
    EXPECT_EQ(call(c.command, {{"options", c.options}}), c.answer) << c.command << " " << c.options << " " << c.picked;
  }
}

TEST_F(Dialogs, TheBackendIsAskedWithTheOptionsGiven) {
  const Json filters = Json::parse(R"([{"name":"Audio/Video","extensions":["wav","mp3","m4a","mp4","mov","webm"]}])");
  call("open", {{"options", {{"multiple", true}, {"filters", filters}, {"pickerMode", "document"}, {"recursive", false}}}});
  call("save", {{"options", {{"defaultPath", "/docs/talk.txt"}, {"title", "Export"}, {"canCreateDirectories", true}}}});
  call("open", Json::object());
  const auto asked = queue_->requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (Json{{"dialog", "open"}, {"title", ""}, {"filters", filters}, {"defaultPath", nullptr},
                            {"multiple", true}, {"directory", false}}));
  EXPECT_EQ(asked[1], (Json{{"dialog", "save"}, {"title", "Export"}, {"filters", Json::array()},
                            {"defaultPath", "/docs/talk.txt"}, {"multiple", false}, {"directory", false}}));
  EXPECT_EQ(asked[2]["dialog"], "open");
}

TEST_F(Dialogs, MessagesAnswerTheClickedButtonAndClosingMeansTheLast) {
  struct Case {
    Json buttons;
    Json clicked;
    const char* answer;
  } cases[] = {
      {nullptr, nullptr, R"("Ok")"},
      {"Ok", "Ok", R"("Ok")"},
      {"OkCancel", "Ok", R"("Ok")"},
      {"OkCancel", nullptr, R"("Cancel")"},
      {"YesNo", "Yes", R"("Yes")"},
      {"YesNo", nullptr, R"("No")"},
      {"YesNoCancel", "No", R"("No")"},
      {"YesNoCancel", "Maybe", R"("Cancel")"},
      {{{"OkCustom", "Got it"}}, "Got it", R"("Got it")"},
      {{{"OkCancelCustom", {"Delete", "Keep"}}}, "Delete", R"("Delete")"},
      {{{"OkCancelCustom", {"Delete", "Keep"}}}, nullptr, R"("Keep")"},
      {{{"YesNoCancelCustom", {"Save", "Discard", "Back"}}}, "Discard", R"("Discard")"},
  };
  for (const auto& c : cases) {
    queue_->push(c.clicked);
    Json args = {{"message", "Delete all?"}};
    if (!c.buttons.is_null()) args["buttons"] = c.buttons;
    EXPECT_EQ(call("message", args), c.answer) << c.buttons << " " << c.clicked;
  }
  // The older commands answer whether the first button was clicked.
  queue_->push("Yes");
  EXPECT_EQ(call("ask", {{"message", "Sure?"}}), "true");
  queue_->push("Cancel");
  EXPECT_EQ(call("confirm", {{"message", "Sure?"}}), "false");
  queue_->push("Remove");
  EXPECT_EQ(call("confirm", {{"message", "Sure?"}, {"okButtonLabel", "Remove"}}), "true");
}

TEST_F(Dialogs, AMessageShowsItsTitleKindAndButtons) {
  call("message", {{"message", "Disk full"}, {"kind", "error"}, {"buttons", "OkCancel"}});
  call("message", {{"message", "Careful"}, {"title", "Heads up"}, {"kind", "Warning"}, {"buttons", {{"OkCustom", "a_b"}}}});
  call("message", {{"message", "Note"}, {"kind", "chatty"}});
  const auto asked = queue_->requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (Json{{"dialog", "message"}, {"title", app_->context().product_name}, {"message", "Disk full"},
                            {"kind", "error"}, {"buttons", {"_OK", "_Cancel"}}}));
  EXPECT_EQ(asked[1]["title"], "Heads up");
  EXPECT_EQ(asked[1]["kind"], "warning");
  EXPECT_EQ(asked[1]["buttons"], Json::array({"a_b"}));
  EXPECT_EQ(asked[2]["kind"], "info");
}

TEST_F(Dialogs, MalformedArgumentsAreRefusedBeforeAnyDialog) {
  const std::pair<Json, std::string> cases[] = {
      {{{"message", "x"}, {"buttons", "Maybe"}},
       "invalid args `buttons` for command `message`: unknown variant `Maybe`, expected one of `Ok`, `OkCancel`, "
       "`YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`"},
      {{{"message", "x"}, {"buttons", {{"OkCancelCustom", {"one"}}}}},
       "invalid args `buttons` for command `message`: invalid value for `OkCancelCustom`, expected a tuple of size 2"},
      {{{"title", "x"}}, "invalid args `message` for command `message`: command message missing required key message"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(call("message", args), "<" + text + ">") << args;
  const std::string filters = call("open", {{"options", {{"filters", {{{"name", "Audio"}}}}}}});
  EXPECT_TRUE(filters.starts_with("<invalid args `options` for command `open`: ")) << filters;
  EXPECT_NE(filters.find("missing field `extensions`"), std::string::npos) << filters;
  EXPECT_TRUE(queue_->requests().empty());
}

TEST(DialogScope, PickedFilesAndFoldersBecomeReachableForTheFileCommandsAndPlayable) {
  dk::testing::TempDir root;
  const auto outside = root.path() / "music";
  std::filesystem::create_directories(outside / "album" / "disc 2");
  for (const char* name : {"a.wav", "b.wav", "album/one.wav", "album/disc 2/two.wav"})
    std::ofstream(outside / name) << "1234";
  auto queue = std::make_shared<QueueBackend>();
  auto app = AppBuilder()
                 .paths(BaseDirs::under(root.path() / "dirs", "zid.avedozidiri"))
                 .plugin(init(queue))
                 .plugin(fs::init())
                 .plugin(resources::init())
                 .build();
  auto size = [&](const std::filesystem::path& p) {
    const Reply r = app->invoke_sync(InvokeRequest::of("plugin:fs|size", {{"path", p.string()}}));
    return r.is_ok() ? r.json().dump() : "refused";
  };
  auto open = [&](Json options, Json picked) {
    queue->push(std::move(picked));
    app->invoke_sync(InvokeRequest::of("plugin:dialog|open", {{"options", std::move(options)}}));
  };
  auto playable = [&](const std::filesystem::path& p) { return app->asset_scope().allowed(p); };
  EXPECT_EQ(size(outside / "a.wav"), "refused");
  EXPECT_FALSE(playable(outside / "a.wav"));
  open(Json::object(), Json::array({(outside / "a.wav").string(), (outside / "b.wav").string()}));
  EXPECT_EQ(size(outside / "a.wav"), "4");
  EXPECT_TRUE(playable(outside / "a.wav"));
  EXPECT_EQ(size(outside / "b.wav"), "refused") << "only the one path answered is granted";
  EXPECT_FALSE(playable(outside / "b.wav"));
  open({{"directory", true}}, (outside / "album").string());
  EXPECT_EQ(size(outside / "album/one.wav"), "4");
  EXPECT_EQ(size(outside / "album/disc 2/two.wav"), "refused");
  EXPECT_FALSE(playable(outside / "album/disc 2/two.wav"));
  open({{"directory", true}, {"recursive", true}}, (outside / "album").string());
  EXPECT_EQ(size(outside / "album/disc 2/two.wav"), "4");
  EXPECT_TRUE(playable(outside / "album/disc 2/two.wav"));
  EXPECT_EQ(size(outside / "b.wav"), "refused");
}

TEST(DialogAnswersFile, ScriptsAnswerDialogsOneLineEachEvenAddedLater) {
  dk::testing::TempDir dir;
  const auto file = dir.path() / "answers";
  std::ofstream(file) << "\"/m/a.wav\"\n\n[\"/m/b.wav\",\"/m/c.wav\"]\n";
  auto queue = std::make_shared<QueueBackend>(file);
  auto app = AppBuilder().plugin(init(queue)).build();
  auto open = [&](bool multiple) {
    const Reply r = app->invoke_sync(InvokeRequest::of("plugin:dialog|open", {{"options", {{"multiple", multiple}}}}));
    return r.is_ok() ? r.json().dump() : r.error_text();
  };
  EXPECT_EQ(open(false), R"("/m/a.wav")");
  queue->push("/pushed.wav");  // the queue comes first
  EXPECT_EQ(open(false), R"("/pushed.wav")");
  EXPECT_EQ(open(true), R"(["/m/b.wav","/m/c.wav"])");
  EXPECT_EQ(open(false), "null");
  std::ofstream(file, std::ios::app) << "\"/m/late.wav\"\nnot json\n";
  EXPECT_EQ(open(false), R"("/m/late.wav")");
  EXPECT_EQ(open(false), "null");
}

}  // namespace
}  // namespace dk::framework::dialog
