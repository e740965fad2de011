// One download through the program's own start path: aria2 launched as at
// start-up, the start button pressed on a headless UI thread, the driver
// polling once a second until it sees the end. Prints one JSON line:
//   {"click": <unix s>, "seen_done": <unix s>, "cpu_s": <own CPU seconds>, "ok": true}
// download_bench.py runs it next to aria2c alone and compares.
//
// usage: download_bench --engine <folder> --url <url> --dir <folder> --out <name>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>

#include "download/aria2_launcher.h"
#include "platform/event_loop.h"
#include "shell/start_button.h"
#include "state/app_context.h"

namespace {

using namespace morwent;

class HeadlessUi : public Ui {
 public:
  void set_text(Role, std::string_view) override {}
  std::string text(Role) const override { return {}; }
  void set_visible(Role, bool) override {}
  void set_enabled(Role, bool) override {}
  void set_progress(Role, int) override {}
  bool checked(Role) const override { return false; }
  void set_timer_period(Role, int) override {}
  void message_box(std::string_view, std::string_view, MessageIcon) override {}
  std::string choose_folder(std::string_view) override { return {}; }
};

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* need : {"--engine", "--url", "--dir", "--out"}) {
    if (!args.count(need)) {
      std::fprintf(stderr, "usage: %s --engine DIR --url URL --dir DIR --out NAME [--port N]\n", argv[0]);
      return 2;
    }
  }

  DownloaderState state;
  Settings settings;
  HeadlessUi ui;
  EventLoop loop;
  loop.adopt_current_thread();
  std::string program = args["--engine"] + "/derod2a.exe";
  Aria2LaunchOptions options;
  options.write_program = [](const std::string& path) {
    std::error_code ec;
    std::filesystem::copy_file("/usr/bin/aria2c", path, ec);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  };
  std::string port = args.count("--port") ? args["--port"] : "21108";
  if (launch_aria2(state, program, port, {}, options) != 0) {
    std::fprintf(stderr, "aria2 did not start\n");
    return 1;
  }
  state.set(&StateFields::status_text, std::string("OK"));
  state.set(&StateFields::direct_url, args["--url"]);
  state.set(&StateFields::download_dir, args["--dir"]);
  state.set(&StateFields::file_name, args["--out"]);
  AppContext ctx{state, settings, ui, loop, args["--engine"] + "/", args["--engine"]};

  double seen_done = 0;
  std::mutex mutex;
  StartButtonDeps deps;
  deps.driver.free_bytes = [](const std::string&) { return std::optional<std::uint64_t>(1ull << 50); };
  deps.driver.end_program = [&] {
    std::lock_guard lock(mutex);
    seen_done = unix_now();
  };
  deps.driver_finished = [&] { loop.quit(); };

  double cpu_before = cpu_seconds();
  double click = unix_now();
  loop.post([&] { start_download(ctx, deps); });
  loop.run();
  double cpu = cpu_seconds() - cpu_before;
  terminate_stale_engine(program);

  std::lock_guard lock(mutex);
  std::printf("{\"click\": %.6f, \"seen_done\": %.6f, \"cpu_s\": %.6f, \"ok\": %s}\n", click, seen_done, cpu,
              seen_done > 0 ? "true" : "false");
  return seen_done > 0 ? 0 : 1;
}
