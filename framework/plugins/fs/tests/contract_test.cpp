// The real @tauri-apps/plugin-fs and @tauri-apps/api/path packages, bundled into a test page (ui/contract/fs.js),
// against the fs, path and resources plugins in the program's WebKitGTK host, with the program's
// own permission lists. Needs a display: run through with_xvfb.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/plugins/fs/fs.hpp"
#include "framework/plugins/fs/tests/fixture.hpp"
#include "framework/plugins/path/path.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/tests/contract_page.hpp"

namespace dk::contract {
const assets::AssetTable& fs_assets();
}

namespace dk::framework::fs {
namespace {

using testing::slurp;
namespace stdfs = std::filesystem;

TEST(FsContract, PackagesTalkToTheFilePlugins) {
  if (!contract::ContractPage::have_display()) GTEST_SKIP() << "no display";
  const auto root = stdfs::temp_directory_path() / ("dk-fs-contract-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const BaseDirs dirs = BaseDirs::under(root, "zid.avedozidiri");
  const std::string app = dirs.app_data().string(), desktop = dirs.get(BaseDirectory::Desktop).string();
  stdfs::create_directories(app);
  stdfs::create_directories(desktop);
  std::ofstream(app + "/from-host.bin", std::ios::binary) << std::string("\x00\x7f\x80\xff", 4);
  std::ofstream(app + "/from-host.txt", std::ios::binary) << "one\r\ntwo\n\nthree";

  GtkPlatform::Options options;
  options.assets = &contract::fs_assets();
  contract::ContractPage page(options);
  const Json results =
      page.run(AppBuilder().paths(dirs).plugin(path::init()).plugin(resources::init()).plugin(init()));

  ASSERT_FALSE(results.is_null()) << "the page never reported";
  ASSERT_FALSE(results.contains("crashed")) << results.dump();
  EXPECT_EQ(results["dirs"], (Json{{"appData", app}, {"desktop", desktop}, {"home", dirs.home().string()},
                                  {"appLog", app + "/logs"}}));
  EXPECT_EQ(results["path"], (Json{{"join", app + "/recordings/a.wav"},
                                   {"dirname", app + "/recordings"},
                                   {"basename", "a"},
                                   {"extname", "MP3"},
                                   {"normalize", "/a/c/"},
                                   {"isAbsolute", {true, false}},
                                   {"resolve", "/a/c"},
                                   {"sep", "/"}}));
  EXPECT_EQ(results["noExtension"], (Json{{"thrown", "path does not have an extension"}}));
  EXPECT_EQ(results["mkdir"], Json::parse("[true,true]"));
  EXPECT_EQ(results["mkdirDesktop"], (Json{{"thrown", "forbidden path: " + desktop + "/x"}}));
  EXPECT_EQ(results["text"], true);
  EXPECT_EQ(slurp(app + "/dk_config.json"), "{\n  \"lang\": \"日本語\",\n  \"quote\": \"\\\"\\\\\"\n}");
  EXPECT_EQ(results["bytesOut"], 256);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(slurp(app + "/out.bin"), all);
  EXPECT_EQ(results["bytesIn"], Json::parse("[0,127,128,255]"));
  EXPECT_EQ(results["missing"],
            (Json{{"thrown", "failed to open file at path: " + app +
                                 "/missing.json with error: No such file or directory (os error 2)"}}));
  EXPECT_EQ(results["stat"], Json::parse(R"({"isFile":true,"isDirectory":false,"mtime":true,"same":true})"));
  EXPECT_EQ(results["readDir"], Json::parse(R"(["dk_config.json:file","from-host.bin:file","from-host.txt:file",
                                                "models:dir","out.bin:file"])"));
  EXPECT_EQ(results["lines"], Json::parse(R"(["one","two","","three"])"));
  EXPECT_EQ(results["handle"], Json::parse(R"({"written":6,"size":6,"text":"héllo"})"));
  EXPECT_TRUE(results["closedHandle"]["thrown"].get<std::string>().starts_with("bad resource id "))
      << results["closedHandle"];
  EXPECT_EQ(results["desktopWrite"], true);
  EXPECT_EQ(slurp(desktop + "/notes.txt"), "from the page");
  EXPECT_EQ(results["remove"], false);
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace dk::framework::fs
