#pragma once
// The worker that follows one download: asks aria2 once a second and writes
// the progress into the window; once, as soon as aria2 knows the total, it
// checks that the target filesystem has room for the archive and its
// unpacked content (twice the total); at 100 % it
// either tells the player to unpack by hand and ends the program, or hands
// over to the extraction on the same thread.
//
// It never touches the window itself: every write goes through the UI
// dispatcher of the context.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_context.h"

namespace morwent {

struct DriverHooks {
  // Bytes this user may still write on the filesystem that holds `dir`;
  // nullopt when it cannot be told. Empty: filesystem_free_bytes.
  std::function<std::optional<std::uint64_t>(const std::string& dir)> free_bytes;
  // Unpacks and installs; runs on the driver's thread when the box is
  // ticked. Empty: the manual ending is used instead.
  std::function<void(AppContext&)> extract;
  // Ends the program after the manual-unpack message. Empty: terminate_self.
  std::function<void()> end_program;
  std::chrono::milliseconds poll_interval{1000};
  // When set and true, the poll loop ends at its next pass (shutdown, tests).
  std::shared_ptr<std::atomic<bool>> stop;
};

// Thread body. Returns when the space check failed, after the extraction,
// or when stopped; the manual ending does not return unless end_program does.
void run_download_driver(AppContext& ctx, const DriverHooks& hooks);

// Whole GB needed for a total shown as `total_text` (e.g. "12.34GB" -> 24):
// twice the whole GB before "GB"; 0 for any total not shown in GB.
std::int64_t required_space_gb(std::string_view total_text);
// Whole GB of a byte count, counted in whole MB first.
std::int64_t whole_gb(std::uint64_t bytes);
// statvfs of `dir`, or of its nearest existing parent while it does not exist yet.
std::optional<std::uint64_t> filesystem_free_bytes(const std::string& dir);

// "磁盘空间不足，请重新选择路径\r\n请保证磁盘空间大于：<n>GB" (GBK).
std::string low_space_message(std::int64_t required_gb);
// The status_label text of one poll (GBK).
std::string progress_status_text(std::string_view completed, std::string_view total, std::string_view speed);

}  // namespace morwent
