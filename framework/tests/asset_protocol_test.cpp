#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/asset_protocol.hpp"
#include "framework/context.hpp"

using namespace dk::framework;
using namespace dk::framework::asset_protocol;
namespace fs = std::filesystem;

TEST(AssetProtocol, AddressToPath) {
  EXPECT_EQ(path_of("asset://localhost/%2Fhome%2Fa%20b%2Fr%C3%A9.wav"), fs::path("/home/a b/ré.wav"));
  EXPECT_EQ(path_of("asset://localhost//tmp/x.mp3?v=1#t"), fs::path("/tmp/x.mp3"));
  for (const char* bad : {"asset://localhost/relative.wav", "asset://localhost.evil/%2Ftmp%2Fx", "dorrinkale://localhost/%2Ftmp",
                          "asset://localhost/", "asset://localhost/%2Ftmp%00.wav"})
    EXPECT_FALSE(path_of(bad)) << bad;
}

TEST(AssetProtocol, RangePlans) {
  struct Case {
    std::optional<std::string_view> header;
    RangeKind kind;
    std::uint64_t offset, length;
  };
  const std::uint64_t size = 10'000'000;
  const Case cases[] = {
      {std::nullopt, RangeKind::Whole, 0, size},
      {"bytes=0-", RangeKind::Partial, 0, size},
      {"bytes=9000000-", RangeKind::Partial, 9'000'000, 1'000'000},
      {"bytes=100-199", RangeKind::Partial, 100, 100},
      {"bytes=9999990-20000000", RangeKind::Partial, 9'999'990, 10},  // the end is clamped to the file
      {"bytes=0-9999999", RangeKind::Partial, 0, kMaxBoundedRange},    // a long bounded range comes in parts
      {"bytes=-500", RangeKind::Partial, size - 500, 500},
      {"bytes=10000000-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=10000000-10000005", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=5-1", RangeKind::Whole, 0, size},  // malformed ranges are ignored
      {"bytes=0-1,5-6", RangeKind::Whole, 0, size},
      {"items=0-1", RangeKind::Whole, 0, size},
      {"bytes=x-", RangeKind::Whole, 0, size},
      {"bytes=-18446744073709551616", RangeKind::Whole, 0, size},
  };
  for (const Case& c : cases) {
    const RangePlan plan = plan_range(c.header, size);
    const std::string label(c.header.value_or("(none)"));
    EXPECT_EQ(plan.kind, c.kind) << label;
    EXPECT_EQ(plan.offset, c.offset) << label;
    EXPECT_EQ(plan.length, c.length) << label;
  }
  EXPECT_EQ(plan_range("bytes=0-", 0).kind, RangeKind::Unsatisfiable);
}

TEST(AssetProtocol, AnswersWithinTheScopeOnly) {
  char tmpl[] = "/tmp/dk-asset-XXXXXX";
  const fs::path root(::mkdtemp(tmpl));
  const BaseDirs dirs = BaseDirs::under(root, "zid.avedozidiri");
  fs::create_directories(dirs.app_data() / "recordings");
  fs::create_directories(root / "outside");
  const fs::path wav = dirs.app_data() / "recordings" / "id 1.wav";
  std::ofstream(wav) << std::string(1000, 'x');
  std::ofstream(root / "outside" / "secret.wav") << "s";
  fs::create_symlink(root / "outside" / "secret.wav", dirs.app_data() / "recordings" / "link.wav");
  const auto allowed = scope_check(builtin_context().asset_protocol_scope, dirs);
  const auto url = [](const fs::path& p) {
    std::string out = "asset://localhost/";
    for (char c : p.string()) out += c == '/' ? std::string("%2F") : c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  };

  Answer whole = answer(url(wav), std::nullopt, allowed);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.length, 1000u);
  EXPECT_EQ(whole.content_type, "audio/wav");
  EXPECT_EQ(whole.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept-Ranges", "bytes"}}));

  Answer part = answer(url(wav), "bytes=200-", allowed);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.offset, 200u);
  EXPECT_EQ(part.length, 800u);
  EXPECT_EQ(part.headers.back(), (std::pair<std::string, std::string>{"Content-Range", "bytes 200-999/1000"}));

  Answer beyond = answer(url(wav), "bytes=1000-", allowed);
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers.back().second, "bytes */1000");

  EXPECT_EQ(answer(url(root / "outside" / "secret.wav"), std::nullopt, allowed).status, 403);
  EXPECT_EQ(answer(url(dirs.app_data() / "recordings" / "link.wav"), std::nullopt, allowed).status, 403);
  EXPECT_EQ(answer(url(dirs.app_data() / "recordings" / ".." / ".." / ".." / "outside" / "secret.wav"), std::nullopt, allowed).status, 403);
  EXPECT_EQ(answer(url(dirs.app_data() / "recordings" / "missing.wav"), std::nullopt, allowed).status, 404);
  EXPECT_EQ(answer(url(dirs.app_data() / "recordings"), std::nullopt, allowed).status, 404);
  fs::remove_all(root);
}
