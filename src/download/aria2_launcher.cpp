/*
 * Starts aria2 and talks to it once. `launch_aria2` runs these steps in order: it ends stale
 * copies, writes the program if it is missing, writes the secret to a 0600 conf file, starts the
 * process and waits for its loopback listener. It then removes the file, checks aria2.getVersion
 * and sends the global options. The remaining functions build the option list, command line and
 * JSON texts so they can be produced and checked apart from the launch. The file's /proc helpers
 * back both the liveness checks and the search for stale copies.
 */
#include "download/aria2_launcher.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "download/aria2_rpc.h"
#include "platform/process.h"
#include "state/downloader_state.h"
#include "util/json/script_json.h"

namespace morwent {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the trailing slash, so callers can append a file name directly. A path with no '/' gives
// "", which makes the conf path relative to the current directory.
std::string folder_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

bool file_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Alive and not an unreaped corpse.
bool process_running(pid_t pid) {
  // An error other than ESRCH (for example EPERM) still counts as possibly alive and falls through
  // to the /proc check. A /proc file that cannot be read counts as gone.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  std::string_view stat(buf, static_cast<std::size_t>(n));
  // The process name in parentheses may itself contain ')', so the last ')' is used. The state
  // letter sits two bytes after it, past the space.
  auto paren = stat.rfind(')');
  return !(paren != std::string_view::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// Writes the secret where only we can read it. An existing file (or a link
// planted there) is removed first, so the new one is always ours and 0600.
bool write_secret_file(const std::string& path, std::string_view secret) {
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string body = "rpc-secret=" + std::string(secret) + "\n";
  bool ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ok = close(fd) == 0 && ok;
  // A short write or a failed close leaves no partial file behind.
  if (!ok) unlink(path.c_str());
  return ok;
}

// True once something accepts connections on 127.0.0.1:port.
bool listener_up(int port) {
  // A fresh socket per probe. Any accepted connect counts, whatever program is listening on that
  // port.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return up;
}

// aria2 needs a moment to open its listener; wait for it (bounded) instead
// of probing into an empty port. Stops early when aria2 ended.
bool wait_for_listener(pid_t pid, int port, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    // The listener is checked before liveness, so an aria2 that is already listening succeeds even
    // at the deadline. Probes run every 20 ms until `limit` has passed.
    if (listener_up(port)) return true;
    if (!process_running(pid) || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  // "" when the path cannot be resolved, for example when the file does not exist yet.
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

std::string make_rpc_secret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // `getrandom` may return fewer bytes than asked, so the loop keeps filling until all 32 are in.
  // EINTR retries. Any other error gives "", which `launch_aria2` turns into result 1.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xA7 gives "a7", so 32 bytes give 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string aria2_conf_path(std::string_view program_path) { return folder_of(program_path) + "derod2a.conf"; }

// The order of the `add` calls is the order of the command-line arguments. Quiet mode is left out
// entirely when the console is shown.
KeyValueList aria2_options(std::string_view port, std::string_view conf_path, bool show_console, pid_t own_pid) {
  KeyValueList list;
  list.add("check-certificate", "true");
  list.add("disable-ipv6", "true");
  list.add("enable-rpc", "true");
  if (!show_console) list.add("quiet", "true");
  list.add("rpc-allow-origin-all", "false");
  list.add("rpc-listen-all", "false");
  list.add("rpc-listen-port", std::string(port));
  // The secret itself stays off the command line.
  list.add("conf-path", std::string(conf_path));
  list.add("stop-with-process", std::to_string(own_pid));
  return list;
}

std::vector<std::string> aria2_arguments(const KeyValueList& options) {
  std::vector<std::string> args;
  // KeyValueList items are taken by 1-based index, from 1 to count().
  for (int i = 1; i <= options.count(); ++i) {
    KeyValuePair pair = options.item(i);
    // Example: key "quiet" with value "true" gives "--quiet=true". An empty value gives just
    // "--quiet".
    args.push_back(pair.value.empty() ? "--" + pair.key : "--" + pair.key + "=" + pair.value);
  }
  return args;
}

std::string aria2_command_line(std::string_view program_path, const KeyValueList& options) {
  // The path is quoted so that spaces in it stay one word. The arguments themselves are not
  // quoted.
  std::string line = "\"" + std::string(program_path) + "\"";
  for (const auto& arg : aria2_arguments(options)) line += " " + arg;
  return line;
}

std::string get_version_request(std::string_view secret) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.getVersion\",\"params\":[\"token:" + json_string_content(secret) +
         "\"],\"id\":1}";
}

std::string change_global_option_request(std::string_view secret) {
  // aria2 takes max-connection-per-server only from 1 to 16 and refuses the
  // whole call for anything else, so 16 is the most it can be given. Each key
  // goes once: aria2 reads a repeated key as a list and then ignores a
  // switch such as bt-enable-lpd.
  const std::pair<const char*, std::string> members[] = {
      {"enable-rpc", "true"},
      {"rpc-secret", std::string(secret)},
      {"rpc-secure", "false"},
      {"rpc-max-request-size", "5M"},
      {"no-conf", "false"},
      {"continue", "true"},
      {"auto-file-renaming", "false"},
      {"max-concurrent-downloads", "999"},
      {"check-integrity", "true"},
      {"lowest-speed-limit", "0"},
      {"split", "32"},
      {"min-split-size", "1M"},
      {"bt-max-peers", "0"},
      {"max-connection-per-server", "16"},
      {"max-file-not-found", "0"},
      {"uri-selector", "feedback"},
      {"stream-piece-selector", "default"},
      {"file-allocation", "prealloc"},
      {"bt-enable-lpd", "true"},
      {"bt-force-encryption", "false"},
      {"bt-min-crypto-level", "plain"},
      {"bt-require-crypto", "false"},
      {"bt-request-peer-speed-limit", "50K"},
      {"enable-peer-exchange", "true"},
      {"max-download-limit", "0"},
      {"max-overall-download-limit", "0"},
      {"max-upload-limit", "0"},
      {"max-overall-upload-limit", "0"},
      {"async-dns", "true"},
      {"auto-save-interval", "0"},
      {"disable-ipv6", "false"},
      {"seed-ratio", "0"},
      {"seed-time", "0"},
      {"bt-tracker-connect-timeout", "5"},
      {"bt-tracker-timeout", "5"},
      {"user-agent", "Tovk"},
      {"peer-agent", "Transmission/3.00"},
      {"peer-id-prefix", "-TR3000-"},
      {"force-sequential", "true"},
      {"follow-torrent", "mem"},
      {"bt-lpd-interface", "true"},
      {"rpc-save-upload-metadata", "false"},
      {"bt-save-metadata", "false"},
  };
  // Keys are fixed literals. Only the values and the secret pass through `json_string_content`, so
  // a secret containing quotes cannot break the object.
  std::string r = "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.changeGlobalOption\",\"id\":1,\"params\":[\"token:" +
                  json_string_content(secret) + "\",{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) r += ",";
    first = false;
    r += "\"" + std::string(key) + "\":\"" + json_string_content(value) + "\"";
  }
  r += "}]}";
  return r;
}

// Compares fully resolved paths, so a copy started through a link or a relative path still
// matches. Returns 0 when `program_path` does not resolve.
int terminate_stale_engine(const std::string& program_path) {
  std::string target = real_path(program_path);
  if (target.empty()) return 0;
  std::vector<pid_t> ended;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      // Skips non-numeric /proc entries such as "self" and "sys", and never targets this process.
      if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
      char link[64];
      std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
      char exe[PATH_MAX];
      ssize_t n = readlink(link, exe, sizeof exe - 1);
      // `readlink` adds no terminator, so only its `n` bytes are compared. A process whose exe
      // link cannot be read is skipped.
      if (n <= 0 || std::string_view(exe, static_cast<std::size_t>(n)) != target) continue;
      if (process_running(static_cast<pid_t>(pid)) && terminate_process(static_cast<pid_t>(pid)))
        ended.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
  }
  // The old copy must have let go of the port before the new one starts.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // One 10-second deadline is shared by all ended processes, not given to each. Time spent on one
  // shortens the wait for the next.
  for (pid_t pid : ended) {
    while (process_running(pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<int>(ended.size());
}

int launch_aria2(DownloaderState& state, const std::string& program_path, std::string port, std::string secret,
                 const Aria2LaunchOptions& options) {
  // Stale copies are ended first, so the port and the conf file are free before the new process
  // starts.
  terminate_stale_engine(program_path);
  if (!file_exists(program_path) && options.write_program) options.write_program(program_path);

  if (port.empty()) port = "7022";
  // A caller-supplied secret is used as given. Only an empty one is replaced.
  if (secret.empty()) secret = make_rpc_secret();
  state.set(&StateFields::rpc_port, port);
  state.set(&StateFields::rpc_secret, secret);

  const std::string conf = aria2_conf_path(program_path);
  // An empty secret here means `make_rpc_secret` failed. aria2 is then not started at all.
  if (secret.empty() || !write_secret_file(conf, secret)) return 1;
  KeyValueList list = aria2_options(port, conf, options.show_console, getpid());
  pid_t pid = create_process(program_path, aria2_arguments(list), false, folder_of(program_path));
  // `create_process` signals failure with pid 0. The secret file is removed before returning 1.
  if (pid == 0) {
    unlink(conf.c_str());
    return 1;
  }

  int port_number = std::atoi(port.c_str());
  // A port that is not a number in 1..65535 skips the wait and gives result 2. For example, "abc"
  // becomes 0 through `atoi`.
  bool listening = port_number > 0 && port_number < 65536 && wait_for_listener(pid, port_number, options.listen_wait);
  // aria2 has read its configuration once it listens (or has ended).
  unlink(conf.c_str());
  if (!listening) return 2;

  Aria2Rpc rpc(port, secret);
  ScriptJson json;
  // A reply without result.version, including an empty reply or an error object, gives result 2.
  json.parse(rpc.post(get_version_request(secret)));
  if (json.get_text("result.version").empty()) return 2;
  json.clear();
  // The reply to changeGlobalOption is not read. Result 0 depends only on the version check above.
  rpc.post(change_global_option_request(secret));
  return 0;
}

}  // namespace morwent
