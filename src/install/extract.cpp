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

#include "config/safe_names.h"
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

// A backslash is a folder separator in the record's names, and so is "#" in
// the executable's path; a backslash that ends a double-byte character is
// part of it.
std::string with_slashes(std::string text, bool hash_too) {
  for (size_t i = 0; i < text.size();) {
    if (gbk_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
      i += 2;
      continue;
    }
    if (text[i] == '\\' || (hash_too && text[i] == '#')) text[i] = '/';
    ++i;
  }
  return text;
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

  StateFields names = ctx.state.with([](StateFields& s) {
    s.extraction_done = true;
    s.client_exe_path = with_slashes(s.client_exe_path, true);
    return s;
  });
  std::string dir = to_utf8(names.download_dir);
  std::string folder = with_slashes(names.client_folder, false);
  std::string game_dir = dir + "/" + to_utf8(folder);
  std::string exe = game_dir + "/" + to_utf8(names.client_exe_path);

  // The names were checked when the record arrived; a link placed in the
  // folder (by hand, or by an older unpacking) must not lead out of it either.
  struct stat st {};
  bool safe = stays_inside(folder) && stays_inside(names.client_exe_path) && resolves_below(exe, dir);
  if (safe && stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    start_game(exe, game_dir);
    create_desktop_shortcut(names.shortcut_name, names.download_dir + "/" + folder + "/" + names.client_exe_path);
  }
  on_ui(ctx, [](Ui& ui) { ui.set_timer_period(Role::exit_timer, kExitDelayMs); });
  return true;
}

void extract_archive(AppContext& ctx) {
  end_download_engine(ctx.temp_dir + std::string(kEngineName));

  StateFields names = ctx.state.snapshot();
  if (names.download_dir.empty() ||
      !config_names_safe(names.file_name, names.client_folder, names.client_exe_path))
    return;
  std::string dir = to_utf8(names.download_dir);
  std::string archive_name = to_utf8(names.file_name);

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
