/*
 * Tests the download driver's space rule, in which the whole gigabytes of a total-size text shown
 * in GB, doubled, must not exceed the free space counted in whole GiB. Totals in any other unit
 * need no space at all. It also pins the exact user-facing message texts and the free-space lookup
 * for a directory not yet created.
 */
#include "download/download_driver.h"

#include <gtest/gtest.h>

#include "../support/peer.h"
#include "util/code_page.h"

namespace morwent {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(SpaceCheck, NeedsTwiceTheWholeGigabytesShown) {
  const struct {
    const char* total;
    std::uint64_t free_bytes;
    std::int64_t required;
    bool passes;
  } cases[] = {
      {"12.34GB", 20 * kGiB, 24, false},
      {"12.34GB", 24 * kGiB, 24, true},
      {"12.34GB", 24 * kGiB - 1, 24, false},  // 23.99... GB counts as 23
      {"900MB", 0, 0, true},
      {"1023.99MB", 0, 0, true},
      {"1.5TB", 0, 0, true},  // only totals shown in GB count
      {"0Byte", 0, 0, true},
      {"1GB", 2 * kGiB, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    // 12.34GB gives 24. A free size of 24 GiB minus one byte counts as 23 whole GB and fails,
    // while MB, TB and Byte totals require 0 and so always pass.
    EXPECT_EQ(required_space_gb(c.total), c.required);
    EXPECT_EQ(whole_gb(c.free_bytes) >= required_space_gb(c.total), c.passes);
  }
}

TEST(SpaceCheck, MessageAndProgressTexts) {
  EXPECT_EQ(low_space_message(24), gbk("磁盘空间不足，请重新选择路径\r\n请保证磁盘空间大于：24GB"));
  EXPECT_EQ(progress_status_text("1.5GB", "12.34GB", "3.2MB"),
            gbk("已下载：1.5GB/总大小：12.34GB\r\n下载速度：3.2MB/S\r\n当前智能下载引擎：Aria2"));
}

TEST(SpaceCheck, FreeSpaceOfADirectoryNotMadeYetIsItsParents) {
  test::TempDir dir;
  auto here = filesystem_free_bytes(dir.path());
  // None of these directories exist, yet a figure comes back, and it matches that of the existing
  // temporary directory above them.
  auto later = filesystem_free_bytes(dir.path() + "/not/yet/made");
  ASSERT_TRUE(here.has_value());
  ASSERT_TRUE(later.has_value());
  // Same filesystem; other writers may change it a little in between.
  EXPECT_NEAR(static_cast<double>(*here), static_cast<double>(*later), 256.0 * 1024 * 1024);
  EXPECT_GT(*here, 0u);
}

}  // namespace
}  // namespace morwent
