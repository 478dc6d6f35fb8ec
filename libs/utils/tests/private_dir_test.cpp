#include "libs/utils/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace dk::utils {
namespace {

namespace fs = std::filesystem;

class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string made = (fs::temp_directory_path() / "dk-private-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    base_ = made;
    fs::permissions(base_, fs::perms::all | fs::perms::sticky_bit);  // like /tmp
    usual_ = base_ / ("dorrinkale-" + std::to_string(::geteuid()));
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, usual_;
};

TEST_F(PrivateDir, TheUsualNameWhenItIsOursElseAFreshOne) {
  auto made = private_dir_under(base_);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, usual_);
  EXPECT_EQ(fs::status(usual_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(private_dir_under(base_).value(), usual_);
  fs::remove(usual_);

  // Whatever stands at the usual name and is not a private folder of ours is left alone.
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directory(elsewhere);
  struct Taken {
    const char* what;
    std::function<void()> take;
  } taken[] = {
      {"open to others", [&] {
         fs::create_directory(usual_);
         fs::permissions(usual_, fs::perms::all);
       }},
      {"a link to a folder of ours", [&] { fs::create_directory_symlink(elsewhere, usual_); }},
      {"a file", [&] { std::fclose(std::fopen(usual_.c_str(), "w")); }},
      {"another user's", [&] {
         fs::create_directory(usual_);
         fs::permissions(usual_, fs::perms::owner_all);
         if (::geteuid() == 0) ASSERT_EQ(::chown(usual_.c_str(), 65534, 65534), 0);
       }},
  };
  fs::path first_fresh;
  for (const auto& t : taken) {
    SCOPED_TRACE(t.what);
    if (std::string(t.what) == "another user's" && ::geteuid() != 0) continue;
    t.take();
    auto fresh = private_dir_under(base_);
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_NE(*fresh, usual_);
    EXPECT_EQ(fresh->parent_path(), base_);
    EXPECT_TRUE(fresh->filename().string().starts_with(usual_.filename().string() + "-"));
    EXPECT_TRUE(is_private_dir(*fresh));
    // One fresh folder per process, not one per call.
    if (first_fresh.empty()) first_fresh = *fresh;
    EXPECT_EQ(*fresh, first_fresh);
    fs::remove(usual_);
  }
}

}  // namespace
}  // namespace dk::utils
