/*
 * Checks the private scratch folder and the program's own location. Each fixture case points
 * XDG_CACHE_HOME and HOME into a fresh temporary root, calls private_temp_dir, and inspects the
 * returned string and the folder's permission bits. Success means mode 0700, either under the
 * cache home or, when that variable is unset, empty or relative, under HOME/.cache. A folder with
 * a loose mode is tightened, while a symlink, a plain file or a folder owned by another user
 * yields an empty string. SetUp and TearDown must run as a pair so later tests see the environment
 * as it was.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/peer.h"

namespace morwent {
namespace {

namespace fs = std::filesystem;

// Points XDG_CACHE_HOME and HOME into a fresh folder; restores them after.
class PrivateTempDir : public testing::Test {
 protected:
  void SetUp() override {
    // Both variables are saved before any setenv so TearDown can restore the exact prior state,
    // and an optional lets it tell an unset variable from an empty one.
    saved_xdg_ = get("XDG_CACHE_HOME");
    saved_home_ = get("HOME");
    cache_ = root_.path() + "/cache";
    home_ = root_.path() + "/home";
    // Only home_ is created here; cache_ is left absent, so private_temp_dir must create the whole
    // chain itself.
    fs::create_directory(home_);
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_CACHE_HOME", saved_xdg_);
    restore("HOME", saved_home_);
  }

  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    // lstat rather than stat, so a symlink reports its own mode and not its target's.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so results compare directly against 0700.
    return st.st_mode & 07777;
  }

  test::TempDir root_;
  std::string cache_, home_;
  std::optional<std::string> saved_xdg_, saved_home_;
};

TEST_F(PrivateTempDir, CreatedPrivateUnderTheCacheHome) {
  const std::string dir = private_temp_dir();
  EXPECT_EQ(dir, cache_ + "/morwent/");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(cache_ + "/morwent"), 0700u);
  EXPECT_EQ(private_temp_dir(), dir);  // a second call takes the folder as it is
}

TEST_F(PrivateTempDir, FallsBackToHomeWhenCacheHomeIsUnsetOrRelative) {
  // nullptr stands for an unset variable; the relative path and the empty string must both behave
  // like unset.
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/cache", ""}) {
    if (xdg) setenv("XDG_CACHE_HOME", xdg, 1);
    else unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(private_temp_dir(), home_ + "/.cache/morwent/") << (xdg ? xdg : "unset");
  }
  // Shows the relative value was not used as a path from the working directory.
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_EQ(mode_of(home_ + "/.cache/morwent"), 0700u);
}

TEST_F(PrivateTempDir, LooseModeIsTightened) {
  fs::create_directories(cache_ + "/morwent");
  chmod((cache_ + "/morwent").c_str(), 0777);
  EXPECT_EQ(private_temp_dir(), cache_ + "/morwent/");
  EXPECT_EQ(mode_of(cache_ + "/morwent"), 0700u);
}

TEST_F(PrivateTempDir, RefusesALinkOrAFile) {
  fs::create_directories(cache_);
  const std::string elsewhere = root_.path() + "/elsewhere";
  fs::create_directory(elsewhere);
  chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, cache_ + "/morwent");
  EXPECT_EQ(private_temp_dir(), "");
  EXPECT_EQ(mode_of(elsewhere), 0755u);  // the link's target is left alone

  fs::remove(cache_ + "/morwent");
  test::write_file(cache_ + "/morwent", "x");
  EXPECT_EQ(private_temp_dir(), "");
}

TEST_F(PrivateTempDir, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  fs::create_directories(cache_ + "/morwent");
  // Any uid and gid other than the test's own will do here; chown to another user needs root,
  // hence the skip above.
  ASSERT_EQ(chown((cache_ + "/morwent").c_str(), 65534, 65534), 0);
  EXPECT_EQ(private_temp_dir(), "");
}

TEST(ProgramPaths, NameTheRunningExecutable) {
  EXPECT_EQ(program_file_name(), "test_platform");
  EXPECT_EQ(fs::canonical(program_dir()), fs::canonical(MORWENT_BINARY_DIR));
  // Unlike private_temp_dir, whose result ends in a slash, program_dir returns no trailing slash.
  EXPECT_NE(program_dir().back(), '/');
}

}  // namespace
}  // namespace morwent
