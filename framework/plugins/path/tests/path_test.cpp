#include "framework/plugins/path/path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "framework/app.hpp"

namespace dk::framework::path {
namespace {

std::string text_of(const Result<std::string>& r) { return r ? *r : "<" + r.error().to_string() + ">"; }

TEST(PathLexical, AsTheFrameworkComputesThem) {
  struct Case {
    std::string input, normalized, dirname, extname, basename;
  } cases[] = {
      {"/a/b/../c.txt", "/a/c.txt", "/a/b/..", "txt", "c.txt"},
      {"a/./b//c/", "a/b/c/", "a/./b", "<path does not have an extension>", "c"},
      {"/home/u/Talk.MP3", "/home/u/Talk.MP3", "/home/u", "MP3", "Talk.MP3"},
      {"a.tar.gz", "a.tar.gz", "", "gz", "a.tar.gz"},
      {".bashrc", ".bashrc", "", "<path does not have an extension>", ".bashrc"},
      {"name.", "name.", "", "", "name."},
      {"/", "/", "<path does not have a parent>", "<path does not have an extension>",
       "<path does not have a basename>"},
      {"/a", "/a", "/", "<path does not have an extension>", "a"},
      {"./a", "a", ".", "<path does not have an extension>", "a"},
      {"a/..", "", "a", "<path does not have an extension>", "<path does not have a basename>"},
      {".", ".", "", "<path does not have an extension>", "<path does not have a basename>"},
      {"..", "..", "", "<path does not have an extension>", "<path does not have a basename>"},
      // ".." stops at the root and at the start of a relative path.
      {"/../x", "/x", "/..", "<path does not have an extension>", "x"},
      {"../x", "x", "..", "<path does not have an extension>", "x"},
      {"", "", "<path does not have a parent>", "<path does not have an extension>",
       "<path does not have a basename>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize(c.input), c.normalized) << c.input;
    EXPECT_EQ(text_of(dirname(c.input)), c.dirname) << c.input;
    EXPECT_EQ(text_of(extname(c.input)), c.extname) << c.input;
    EXPECT_EQ(text_of(basename(c.input, std::nullopt)), c.basename) << c.input;
  }
  EXPECT_EQ(text_of(basename("/r/2f6e.wav", ".wav")), "2f6e");
  EXPECT_EQ(text_of(basename("/r/2f6e.wav", ".mp3")), "2f6e.wav");
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/y"));
}

TEST(PathLexical, JoinAndResolve) {
  using V = std::vector<std::string>;
  EXPECT_EQ(join(V{"/home/u/.local/share/zid.avedozidiri", "recordings", "a.wav"}),
            "/home/u/.local/share/zid.avedozidiri/recordings/a.wav");
  EXPECT_EQ(join(V{"/a/", "/b", "./c/"}), "/a/b/c");  // a later absolute part does not start over
  EXPECT_EQ(join(V{"a", "../b"}), "b");
  EXPECT_EQ(join(V{"a", ".."}), ".");
  EXPECT_EQ(join(V{}), ".");
  EXPECT_EQ(text_of(resolve(V{"/x", "y", "../z"})), "/x/z");
  EXPECT_EQ(text_of(resolve(V{"/x", "/y"})), "/y");  // here an absolute part does
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(text_of(resolve(V{"."})), cwd);
}

TEST(PathDirectories, ByTheNumbersOfTheApi) {
  const auto dirs = BaseDirs::under("/r", "zid.avedozidiri");
  auto dir = [&](int number, std::optional<std::string> sub = std::nullopt) -> std::string {
    auto r = resolve_directory(dirs, from_json<BaseDirectory>(Json(number)), sub);
    return r ? r->string() : "<" + r.error().to_string() + ">";
  };
  EXPECT_EQ(dir(14), "/r/data/zid.avedozidiri");  // AppData
  EXPECT_EQ(dir(13), "/r/config/zid.avedozidiri");
  EXPECT_EQ(dir(17), "/r/data/zid.avedozidiri/logs");
  EXPECT_EQ(dir(18), "/r/desktop");
  EXPECT_EQ(dir(21), "/r/home");
  EXPECT_EQ(dir(14, "models/a.bin"), "/r/data/zid.avedozidiri/models/a.bin");
  EXPECT_EQ(dir(14, "/etc/x"), "/etc/x");  // an absolute path stands for itself
  // Resources stay inside the resource folder.
  EXPECT_EQ(dir(11, "../icons/a.png"), "/r/resource/_up_/icons/a.png");
  EXPECT_EQ(dir(11, "/etc/x"), "/r/resource/_root_/etc/x");
  for (int n = 1; n <= 23; ++n) EXPECT_EQ(base_directory_number(from_json<BaseDirectory>(Json(n))), n);

  auto without = dirs;
  without.set(BaseDirectory::Runtime, {});
  auto missing = resolve_directory(without, BaseDirectory::Runtime, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "unknown path");
}

TEST(PathPlugin, CommandsAnswerAndRefuseAsThePackageExpects) {
  auto app = AppBuilder().paths(BaseDirs::under("/r", "zid.avedozidiri")).plugin(init()).build();
  auto call = [&](const std::string& cmd, Json args) {
    Reply r = app->invoke_sync(InvokeRequest::of("plugin:path|" + cmd, std::move(args)));
    return r.is_ok() ? r.json().dump() : "<" + r.error_text() + ">";
  };
  EXPECT_EQ(call("resolve_directory", {{"directory", 14}}), R"("/r/data/zid.avedozidiri")");
  EXPECT_EQ(call("resolve_directory", {{"directory", 11}, {"path", "a.png"}}), R"("/r/resource/a.png")");
  EXPECT_EQ(call("join", {{"paths", {"/r", "models", "m.bin"}}}), R"("/r/models/m.bin")");
  EXPECT_EQ(call("normalize", {{"path", "/r/./a/../b"}}), R"("/r/b")");
  EXPECT_EQ(call("dirname", {{"path", "/r/a.wav"}}), R"("/r")");
  EXPECT_EQ(call("extname", {{"path", "/r/a.wav"}}), R"("wav")");
  EXPECT_EQ(call("basename", {{"path", "/r/a.wav"}, {"ext", ".wav"}}), R"("a")");
  EXPECT_EQ(call("basename", {{"path", "/r/a.wav"}, {"ext", nullptr}}), R"("a.wav")");
  EXPECT_EQ(call("is_absolute", {{"path", "r"}}), "false");
  EXPECT_EQ(call("resolve", {{"paths", {"/r", "x"}}}), R"("/r/x")");

  EXPECT_EQ(call("extname", {{"path", "/r/README"}}), "<path does not have an extension>");
  EXPECT_EQ(call("dirname", {{"path", "/"}}), "<path does not have a parent>");
  EXPECT_EQ(call("basename", {{"path", "/"}}), "<path does not have a basename>");
  std::string expected = "one of: 1";
  for (int n = 2; n <= 22; ++n) expected += ", " + std::to_string(n);
  EXPECT_EQ(call("resolve_directory", {{"directory", 99}}),
            "<invalid args `directory` for command `resolve_directory`: invalid value: 99, expected " + expected +
                ", or 23>");
  EXPECT_EQ(call("resolve_directory", {{"directory", "AppData"}}),
            "<invalid args `directory` for command `resolve_directory`: invalid type: string \"AppData\", "
            "expected u16>");
  EXPECT_EQ(call("join", {{"paths", "a"}}),
            "<invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence>");
  EXPECT_EQ(call("normalize", Json::object()),
            "<invalid args `path` for command `normalize`: command normalize missing required key path>");

  std::vector<std::string> names;
  const OJson description = make_bindings_builder();
  for (const auto& c : description["commands"]) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"resolve_directory", "resolve", "normalize", "join", "dirname",
                                             "extname", "basename", "is_absolute"}));
}

}  // namespace
}  // namespace dk::framework::path
