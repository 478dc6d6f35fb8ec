// The real @tauri-apps/plugin-dialog, -opener, -autostart, -deep-link and -process packages, bundled
// into a test page (ui/contract/desktop.js), against the program's plugins in its WebKitGTK host with
// its own permission lists. The page ends by asking the process to exit, so it runs in a child
// process; the page saves its results to a file first. Needs a display: run through with_xvfb.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/autostart.hpp"
#include "framework/deep_link.hpp"
#include "framework/plugins/dialog/dialog.hpp"
#include "framework/plugins/opener/opener.hpp"
#include "framework/plugins/opener/tests/fake_xdg_open.hpp"
#include "framework/plugins/process/process.hpp"
#include "framework/tests/contract_page.hpp"
#include "libs/testing/temp_dir.hpp"

namespace dk::contract {
const assets::AssetTable& desktop_assets();
}

namespace dk::framework::dialog {
namespace {

namespace fs = std::filesystem;

constexpr int kSkipped = 77;

// The child's whole life: the page in the program's host until it exits with its own code.
[[noreturn]] void run_page(const fs::path& root, const fs::path& results_file) {
  if (!contract::ContractPage::have_display()) std::_Exit(kSkipped);
  const BaseDirs dirs = BaseDirs::under(root, "zid.avedozidiri");
  // Inside the user's folders: revealing an item is held to the same scope as playing one.
  const fs::path folder = dirs.home() / "exports";
  auto queue = std::make_shared<QueueBackend>();
  for (const Json& answer : {Json::array({"/m/a.wav", "/m/b.mp3"}), Json("/m/one.wav"), Json(nullptr),
                             Json((folder / "talk (1).txt").string()), Json(nullptr), Json("Yes"), Json(nullptr),
                             Json("Clear"), Json("Ok")})
    queue->push(answer);

  GtkPlatform::Options options;
  options.assets = &contract::desktop_assets();
  contract::ContractPage page(options);
  page.contract()
      .cmd("setup", [folder](Invocation&) -> Reply { return OJson{{"folder", folder.string()}}; })
      .cmd("second_launch",
           [](Invocation& inv) -> Reply {
             inv.app().state<deep_link::DeepLinks>().handle_cli_arguments(inv.app(), {"dorrinkale", "zoverurevar://second"});
             return nullptr;
           })
      .cmd("save_results", [results_file, queue](Invocation& inv) -> Reply {
        Json saved = inv.args().get<Json>("results");
        saved["asked"] = queue->requests();
        std::ofstream(results_file) << saved.dump();
        return nullptr;
      });
  AppBuilder builder;
  builder.paths(dirs)
      .plugin(init(queue))
      .plugin(opener::init())
      .plugin(deep_link::init({"dorrinkale", "zoverurevar://open/settings?tab=general"}))
      .plugin(autostart::init())
      .plugin(process::init());
  page.run(builder, [](App& app) { app.on_exit([] { std::fputs("exit hooks ran\n", stderr); }); });
  std::_Exit(3);  // the page never asked to exit
}

TEST(DesktopContract, PackagesTalkToTheDesktopPlugins) {
  dk::testing::TempDir root;
  opener::testing::FakeXdgOpen xdg;
  const fs::path folder = BaseDirs::under(root.path(), "zid.avedozidiri").home() / "exports";
  fs::create_directories(folder);
  const fs::path results_file = root.path() / "results.json";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_page(root.path(), results_file);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the page's process ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no display";
  EXPECT_EQ(WEXITSTATUS(status), 7) << "the process plugin's exit did not end the program with the page's code";

  std::ifstream in(results_file);
  const Json results = Json::parse(in, nullptr, false);
  ASSERT_TRUE(results.is_object()) << "the page never saved its results";
  ASSERT_FALSE(results.contains("crashed")) << results.dump();

  EXPECT_EQ(results["openMany"], Json::parse(R"(["/m/a.wav","/m/b.mp3"])"));
  EXPECT_EQ(results["openOne"], "/m/one.wav");
  EXPECT_EQ(results["openCancelled"], nullptr);
  EXPECT_EQ(results["save"], (folder / "talk (1).txt").string());
  EXPECT_EQ(results["saveCancelled"], nullptr);
  EXPECT_EQ(results["ask"], true);
  EXPECT_EQ(results["confirmClosed"], false);
  EXPECT_EQ(results["confirmCustom"], true);
  EXPECT_EQ(results["message"], "Ok");
  const Json& asked = results["asked"];
  ASSERT_EQ(asked.size(), 9u) << asked.dump();
  EXPECT_EQ(asked[0]["filters"], Json::parse(R"([{"name":"Audio/Video","extensions":["wav","mp3","m4a","mp4","mov","webm"]}])"));
  EXPECT_EQ(asked[0]["multiple"], true);
  EXPECT_EQ(asked[3]["defaultPath"], (folder / "talk.txt").string());
  EXPECT_EQ(asked[5], (Json{{"dialog", "message"}, {"title", "Delete"}, {"message", "Delete this recording?"},
                            {"kind", "warning"}, {"buttons", {"_Yes", "_No"}}}));
  EXPECT_EQ(asked[7]["buttons"], Json::array({"Clear", "Keep"}));

  EXPECT_EQ(results["openUrl"], "done");
  EXPECT_EQ(results["openFileUrl"], (Json{{"thrown", "Not allowed to open url file:///etc/passwd"}}));
  EXPECT_EQ(results["openPath"], "done");
  EXPECT_EQ(results["openRelative"], (Json{{"thrown", "Not allowed to open path recordings"}}));
  EXPECT_EQ(results["revealMissing"], (Json{{"thrown", "No such file or directory (os error 2)"}}));
  EXPECT_EQ(xdg.starts(2), (std::vector<std::vector<std::string>>{{folder.string()}, {"https://example.com/help?lang=en"}}));

  EXPECT_EQ(results["autostart"], Json::parse("[false,true,false]"));
  EXPECT_EQ(results["deepLinkCurrent"], Json::parse(R"(["zoverurevar://open/settings?tab=general"])"));
  EXPECT_EQ(results["deepLinkEvent"], Json::parse(R"(["zoverurevar://second"])"));
}

}  // namespace
}  // namespace dk::framework::dialog
