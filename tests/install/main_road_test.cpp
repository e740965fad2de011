// The whole road through the real window under Xvfb: the main job
// (tools/peers/main_job.py) starts the peer kit on the profile's addresses
// and the built program with a private home, presses the start button, and
// waits for the program to end by itself. Needs the program built with its
// window; skipped otherwise.

#include <filesystem>
#include <gtest/gtest.h>

#include "../support/peer.h"
#include "install/process_runner.h"
#include "install/shortcut.h"
#include "state/settings.h"

namespace morwent {
namespace {

namespace fs = std::filesystem;
using test::read_file;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(MainRoad, DemoGameIsDownloadedUnpackedStartedAndLinked) {
  std::string build = MORWENT_BINARY_DIR;
  if (!fs::exists(build + "/src/app/morwent")) GTEST_SKIP() << "the program with its window is not built here";
  for (const char* tool : {"Xvfb", "xdotool", "import", "7zz"})
    if (find_in_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";

  std::string output = ProcessRunner::run_program(
      {"python3", test::source_dir() + "/tools/peers/main_job.py", "--build", build, "--headless", "--timeout", "420"});
  ASSERT_NE(output.find("Main job complete"), std::string::npos) << output;
  EXPECT_NE(output.find("[ok] the program ended by itself with code 0"), std::string::npos) << output;

  // The configuration stand-in received exactly the request.
  std::string records = read_file(build + "/peer-kit/records/config_line1.jsonl");
  std::string request = "\"hex\": \"" + hex("lianjie[]" + builtin_settings().access_key) + "\"";
  size_t at = records.find(request);
  ASSERT_NE(at, std::string::npos) << records;
  size_t line = records.rfind('\n', at);
  EXPECT_NE(records.substr(line == std::string::npos ? 0 : line, at - line).find("\"event\": \"data\""),
            std::string::npos)
      << records;

  std::string installer = build + "/main-job/installer";
  EXPECT_EQ(read_file(installer + "/Morwent.7z"), read_file(build + "/peer-kit/demo/Morwent.7z"));
  std::string game = installer + "/Morwent/bin/morwent-game";
  EXPECT_TRUE(fs::exists(game));
  EXPECT_GT(fs::file_size(installer + "/Morwent/data/world.pak"), 0u);
  // The game's own mark: it ran, in the client folder.
  EXPECT_EQ(read_file(installer + "/Morwent/game_ran.txt"),
            "game ran\n" + fs::canonical(installer + "/Morwent").string() + "\n");

  std::string entry = read_file(build + "/main-job/home/Desktop/Morwent[盾].desktop");
  EXPECT_NE(entry.find("\nName=Morwent[盾]\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=" + desktop_exec_arg(game) + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nPath=" + desktop_string(installer + "/Morwent/bin/") + "\n"), std::string::npos) << entry;
}

}  // namespace
}  // namespace morwent
