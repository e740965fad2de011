#include "install/extract.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "install/process_runner.h"
#include "install/shortcut.h"
#include "platform/process.h"
#include "util/code_page.h"
#include "util/text.h"

namespace morwent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEngineName = "derod2a.exe";
constexpr std::string_view kExtractorName = "7z.exe";
constexpr std::string_view kSuccess = "Everything is Ok";
constexpr int kExitDelayMs = 3000;

// Leading blanks, a sign and decimal digits up to the first other character; 0 without digits.
int leading_integer(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

// A name from the configuration record, relative to download_dir, that
// stays below it: not absolute, no ".." step, not empty.
bool stays_inside(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    std::string_view step = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (step == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// True when `path` resolves (links followed) to a place below `root`.
bool resolves_below(const std::string& path, const std::string& root) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto rel = real.lexically_relative(real_root);
  return !rel.empty() && *rel.begin() != "..";
}

std::string exe_of(pid_t pid) {
  char target[PATH_MAX];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.erase(path.size() - deleted.size());
  return path;
}

// Ends the download engine this program started from its private folder and
// waits until it is gone, so it no longer holds the archive. An engine of
// the same name started elsewhere (another user, another copy) is left alone.
void end_download_engine(const std::string& engine_path) {
  std::error_code ec;
  std::string wanted = fs::weakly_canonical(engine_path, ec).string();
  if (ec || wanted.empty()) return;
  DIR* proc = opendir("/proc");
  if (!proc) return;
  std::vector<pid_t> engines;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (exe_of(static_cast<pid_t>(pid)) == wanted) engines.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  for (pid_t pid : engines) {
    // Through a pidfd, so a reused pid is never signalled and the end can be awaited.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      terminate_process(pid);
      continue;
    }
    if (exe_of(pid) == wanted && syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      pollfd p{pidfd, POLLIN, 0};
      while (poll(&p, 1, 10000) < 0 && errno == EINTR) {
      }
    }
    close(pidfd);
  }
}

void replace_all(std::string& text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
}

}  // namespace

ExtractProgress parse_extract_output(std::string_view chunk) {
  // The last piece between backspaces that is more than the blanks of an erase.
  std::string_view shown;
  for (size_t end = chunk.size();;) {
    size_t erase = end == 0 ? std::string_view::npos : chunk.find_last_of('\b', end - 1);
    size_t begin = erase == std::string_view::npos ? 0 : erase + 1;
    std::string_view piece = chunk.substr(begin, end - begin);
    if (piece.find_first_not_of(' ') != std::string_view::npos) {
      shown = piece;
      break;
    }
    if (erase == std::string_view::npos) break;
    end = erase;
  }
  ExtractProgress progress;
  progress.percent = leading_integer(text_between(shown, " ", "% "));
  progress.status = text_after_last(shown, " - ");
  return progress;
}

pid_t start_game(const std::string& exe, const std::string& working_dir) {
  struct stat st {};
  if (stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (access(exe.c_str(), X_OK) == 0) return create_process(exe, {}, false, working_dir);
  std::string opener = find_in_path("xdg-open");
  if (opener.empty()) return 0;
  return create_process(opener, {exe}, false, working_dir);
}

bool on_extract_output(AppContext& ctx, std::string_view chunk) {
  if (ctx.state.get(&StateFields::extraction_done)) return false;

  ExtractProgress progress = parse_extract_output(chunk);
  bool success = chunk.find(kSuccess) != std::string_view::npos;
  const std::string done_text = gbk("解压完成");
  on_ui(ctx, [&](Ui& ui) {
    ui.set_text(Role::status_label, progress.status);
    if (progress.percent > 0) {
      ui.set_progress(Role::progress_bar, progress.percent > 100 ? 100 : progress.percent);
      ui.set_text(Role::percent_label, std::to_string(progress.percent) + "%");
      ui.set_text(Role::stage_label, gbk("解压进度"));
    }
    if (success) {
      ui.set_progress(Role::progress_bar, 100);
      ui.set_text(Role::percent_label, "100%");
      ui.set_text(Role::status_label, done_text);
      ui.set_text(Role::stage_label, done_text);
    }
  });
  if (!success) return false;

  // "#" in the executable's path stands for a folder separator.
  StateFields names = ctx.state.with([](StateFields& s) {
    s.extraction_done = true;
    replace_all(s.client_exe_path, '#', '/');
    return s;
  });
  std::string dir = to_utf8(names.download_dir);
  std::string folder = to_utf8(names.client_folder);
  std::string exe_path = to_utf8(names.client_exe_path);
  std::string game_dir = dir + "/" + folder;
  std::string exe = game_dir + "/" + exe_path;

  struct stat st {};
  bool safe = stays_inside(folder) && stays_inside(exe_path) && resolves_below(exe, dir);
  if (safe && stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    start_game(exe, game_dir);
    create_desktop_shortcut(names.shortcut_name, names.download_dir + "/" + names.client_folder + "/" +
                                                     names.client_exe_path);
  }
  on_ui(ctx, [](Ui& ui) { ui.set_timer_period(Role::exit_timer, kExitDelayMs); });
  return true;
}

void extract_archive(AppContext& ctx) {
  end_download_engine(ctx.temp_dir + std::string(kEngineName));

  StateFields names = ctx.state.snapshot();
  std::string dir = to_utf8(names.download_dir);
  std::string archive_name = to_utf8(names.file_name);
  if (dir.empty() || !plain_file_name(archive_name)) return;

  // No shell: paths with quotes, spaces or shell characters reach 7-Zip as
  // they are. "--" keeps a name that starts with '-' from reading as a switch.
  // -snl- and -snh-: the archive may not make links, so no entry can point
  // or write outside the directory through one.
  std::vector<std::string> argv = {ctx.temp_dir + std::string(kExtractorName),
                                   "x",
                                   "-o" + dir,
                                   "-bsp1",
                                   "-aoa",
                                   "-y",
                                   "-mmt=on",
                                   "-snl-",
                                   "-snh-",
                                   "--",
                                   dir + "/" + archive_name};
  ProcessRunner::run_program(argv, [&ctx](std::string_view chunk) { return on_extract_output(ctx, utf8_to_text(chunk)); });
}

}  // namespace morwent
