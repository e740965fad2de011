/*
 * Polls aria2 for one download on its own thread until it finishes, fails the space check or is
 * stopped. Each pass reads the gid from the shared state, queries aria2 with it, stores back the
 * gid the query may have replaced, and queues the progress texts for the window. The first reply
 * that carries a total triggers one free-space comparison; a shortfall removes the download and
 * reopens the directory controls. At completion the driver either hands the thread to the
 * extraction hook or shows the manual-unpack message and ends the program.
 */
#include "download/download_driver.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/statvfs.h>

#include "download/aria2_rpc.h"
#include "platform/process.h"
#include "util/code_page.h"
#include "util/text.h"

namespace morwent {

namespace {

bool stopped(const DriverHooks& hooks) { return hooks.stop && hooks.stop->load(); }

// Waits one poll interval, waking early when stopped.
void wait_interval(AppContext& ctx, const DriverHooks& hooks) {
  using namespace std::chrono;
  // The wait is cut into 100 ms slices so a stop is seen quickly. With the default 1000 ms
  // interval this makes ten wait_pumping calls, and a stop set midway ends the wait after at most
  // one more slice.
  constexpr milliseconds kSlice{100};
  milliseconds left = hooks.poll_interval;
  while (left > milliseconds::zero() && !stopped(hooks)) {
    milliseconds step = std::min(left, kSlice);
    wait_pumping(&ctx.dispatcher, step.count());
    left -= step;
  }
}

DownloadStatus query(AppContext& ctx, const Aria2Rpc& rpc) {
  std::string gid = ctx.state.get(&StateFields::download_gid);
  DownloadStatus status = rpc.rpc_tell_status(gid);
  // rpc_tell_status may swap the gid for the follow-up download's gid. Without this write-back,
  // the next poll would keep asking about the finished predecessor.
  ctx.state.set(&StateFields::download_gid, gid);
  return status;
}

// False when the download was given up for lack of space.
bool check_space(AppContext& ctx, const DriverHooks& hooks, const Aria2Rpc& rpc, const DownloadStatus& first) {
  std::string dir = ctx.state.get(&StateFields::download_dir);
  // The hook lets tests supply free space; otherwise statvfs is asked.
  auto bytes = hooks.free_bytes ? hooks.free_bytes(dir) : filesystem_free_bytes(dir);
  // A filesystem that cannot be asked offers no room we could count on.
  std::int64_t free_gb = whole_gb(bytes.value_or(0));
  // A total not shown in GB needs 0, and free_gb is never negative, so such downloads always pass.
  std::int64_t required = required_space_gb(first.total);
  // This is stored before the comparison, so the state holds the requirement whether or not the
  // check passes.
  ctx.state.set(&StateFields::required_space_gb, required);
  if (free_gb >= required) return true;

  std::string gid = ctx.state.get(&StateFields::download_gid);
  // Removal uses the same gid round trip as query, so a follow-up gid found while removing is kept
  // in the state.
  rpc.rpc_remove(gid);
  ctx.state.set(&StateFields::download_gid, gid);
  // The directory controls and the start button come back so the player can choose another path
  // and start again.
  on_ui(ctx, [](Ui& ui) {
    for (Role role : {Role::dir_caption_label, Role::dir_edit, Role::browse_button, Role::start_button,
                      Role::auto_install_box})
      ui.set_visible(role, true);
    ui.set_enabled(Role::start_button, true);
  });
  std::string message = low_space_message(required);
  on_ui(ctx, [&](Ui& ui) { ui.message_box(message, gbk("温馨提示"), MessageIcon::information); });
  return false;
}

void show_progress(AppContext& ctx, const DownloadStatus& status) {
  ctx.state.set(&StateFields::progress_percent, status.percent);
  // atoi gives 0 for non-numeric text, and the clamp keeps the bar within 0..100.
  int position = std::clamp(std::atoi(status.percent.c_str()), 0, 100);
  std::string text = progress_status_text(status.completed, status.total, status.download_speed);
  std::string percent = status.percent + "%";
  // Queued, not waited for: the window shows it when it gets to it.
  ctx.dispatcher.post([&ui = ctx.ui, text, percent, position] {
    ui.set_text(Role::status_label, text);
    ui.set_progress(Role::progress_bar, position);
    ui.set_text(Role::percent_label, percent);
    ui.set_text(Role::stage_label, gbk("下载进度"));
  });
}

void manual_ending(AppContext& ctx, const DriverHooks& hooks) {
  std::string message = gbk("下载已完成，请到您选择的目录自行解压客户端\r\n文件名为：") +
                        ctx.state.get(&StateFields::file_name) + gbk("\r\n可以关闭下载器了");
  on_ui(ctx, [&](Ui& ui) { ui.message_box(message, gbk("温馨提示"), MessageIcon::information); });
  if (hooks.end_program)
    hooks.end_program();
  else
    terminate_self();
}

}  // namespace

std::int64_t required_space_gb(std::string_view total_text) {
  if (total_text.find("GB") == std::string_view::npos) return 0;
  std::string before = text_before_first(total_text, "GB");
  std::int64_t needed = 0;
  for (char c : before) {
    // Digits are read up to the first non-digit, so "12.34GB" gives 12 and the result 24. A total
    // such as ".5GB" gives 0.
    if (c < '0' || c > '9' || needed > (INT64_MAX - 9) / 20) break;
    needed = needed * 10 + (c - '0');
  }
  return needed * 2;
}

// For example, 1610612736 bytes is 1536 MB, which gives 1 GB; anything under 1 GB gives 0.
std::int64_t whole_gb(std::uint64_t bytes) { return static_cast<std::int64_t>(bytes / 1048576 / 1024); }

std::optional<std::uint64_t> filesystem_free_bytes(const std::string& dir) {
  // An empty dir stands for the working directory.
  std::string path = dir.empty() ? "." : dir;
  for (;;) {
    struct statvfs fs{};
    if (statvfs(path.c_str(), &fs) == 0) {
      // What this user may still fill: the root reserve is not ours.
      return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The path is walked upward. "/a/b/" is first trimmed to "/a/b" and then tried as "/a" and
    // "/". A relative name without a slash, such as "x", ends with nullopt.
    auto slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return std::nullopt;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

std::string low_space_message(std::int64_t required_gb) {
  return gbk("磁盘空间不足，请重新选择路径\r\n请保证磁盘空间大于：") + std::to_string(required_gb) + "GB";
}

std::string progress_status_text(std::string_view completed, std::string_view total, std::string_view speed) {
  return gbk("已下载：") + std::string(completed) + gbk("/总大小：") + std::string(total) + gbk("\r\n下载速度：") +
         std::string(speed) + gbk("/S\r\n当前智能下载引擎：Aria2");
}

void run_download_driver(AppContext& ctx, const DriverHooks& hooks) {
  Aria2Rpc rpc = Aria2Rpc::from_state(ctx.state);
  // The check needs the total, which aria2 learns only from the server's
  // first answer; counting an unknown total as 0 would let every download
  // pass. So it runs once, at the first answer that carries a total.
  bool space_checked = false;
  while (!stopped(hooks)) {
    DownloadStatus status = query(ctx, rpc);
    // "0Byte" is how a zero total is shown, so it counts as not yet known.
    if (!space_checked && status.total != "0Byte") {
      space_checked = true;
      if (!check_space(ctx, hooks, rpc, status)) return;
    }
    show_progress(ctx, status);
    // Both texts must agree, so a rounded "100" alone does not end the download.
    if (status.percent == "100" && status.completed == status.total) {
      bool unpack = false;
      // unpack is read after on_ui returns, so this relies on on_ui running the lambda before it
      // returns.
      on_ui(ctx, [&](Ui& ui) { unpack = ui.checked(Role::auto_install_box); });
      if (unpack && hooks.extract) {
        hooks.extract(ctx);
        return;
      }
      manual_ending(ctx, hooks);
      return;
    }
    wait_interval(ctx, hooks);
  }
}

}  // namespace morwent
