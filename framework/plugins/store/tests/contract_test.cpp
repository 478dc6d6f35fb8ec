// The real @tauri-apps/plugin-store package, bundled into a test page (ui/contract/store.js),
// against the store and resources plugins in the program's WebKitGTK host, with the program's own
// permission lists, in data folders of the test's own. Needs a display: run through with_xvfb.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/plugins/resources/resources.hpp"
#include "framework/plugins/store/store.hpp"
#include "framework/tests/contract_page.hpp"

namespace dk::contract {
const assets::AssetTable& store_assets();
}

namespace dk::framework::store {
namespace {

namespace stdfs = std::filesystem;

TEST(StoreContract, PackageTalksToTheStorePlugin) {
  if (!contract::ContractPage::have_display()) GTEST_SKIP() << "no display";
  const auto root = stdfs::temp_directory_path() / ("dk-store-contract-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const BaseDirs dirs = BaseDirs::under(root, "zid.avedozidiri");
  const stdfs::path data = dirs.app_data();
  stdfs::create_directories(data / "contract");
  std::ofstream(data / "contract/settings.json") << R"({"fromHost": "hi"})";
  std::ofstream(data / "contract/broken.json") << "{broken";

  GtkPlatform::Options options;
  options.assets = &contract::store_assets();
  contract::ContractPage page(options);
  page.contract().cmd("read_file", [&data](Invocation& inv) -> Reply {
    std::ifstream in(data / inv.args().get<std::string>("name"));
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  });
  page.contract().cmd("write_file", [&data](Invocation& inv) -> Reply {
    std::ofstream(data / inv.args().get<std::string>("name")) << inv.args().get<std::string>("text");
    return nullptr;
  });
  const Json results = page.run(AppBuilder().paths(dirs).plugin(resources::init()).plugin(init()));

  ASSERT_FALSE(results.is_null()) << "the page never reported";
  ASSERT_FALSE(results.contains("crashed")) << results.dump();
  EXPECT_EQ(results["calls"], Json::parse(R"({
    "read": {"fromFile": "hi", "theme": "dark", "missing": "undefined", "has": true, "deleted": true,
             "deletedAgain": false, "keys": ["lang", "theme", "fromHost", "nested"],
             "values": ["en", "dark", "hi", {"a": [1, "b"], "z": null}],
             "entries": [["lang", "en"], ["theme", "dark"], ["fromHost", "hi"], ["nested", {"a": [1, "b"], "z": null}]],
             "length": 4},
    "changes": [["theme", "dark"], ["volume", 0.5], ["nested", {"a": [1, "b"], "z": null}], ["volume", null],
                ["theme", "light"], ["fromHost", null], ["nested", null]],
    "themes": ["dark", "light"],
    "afterReset": [["lang", "en"], ["theme", "light"]]})"));
  EXPECT_EQ(results["autoSave"], Json::parse(R"({"saved": "yes"})"));
  EXPECT_EQ(results["sameStore"], Json::parse("[true, true, false]"));
  EXPECT_EQ(results["reload"], Json::parse(R"({"merged": ["saved", "fromDisk"], "alone": [["fromDisk", 1]]})"));
  EXPECT_EQ(results["close"], Json::parse(R"([null, {"fromDisk": 1, "last": true}])"));
  EXPECT_TRUE(results["closedStore"]["thrown"].get<std::string>().starts_with("bad resource id "))
      << results["closedStore"];
  EXPECT_EQ(results["lazy"], Json::parse(R"([null, {"a": 1}, 1])"));
  EXPECT_TRUE(results["broken"]["thrown"].get<std::string>().starts_with("Failed to deserialize store. "))
      << results["broken"];
  EXPECT_EQ(results["escape"], (Json{{"thrown", "forbidden path: ../outside.json"}}));
  std::ifstream broken(data / "contract/broken.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(broken), {}), "{broken");
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace dk::framework::store
