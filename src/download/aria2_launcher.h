#pragma once
// Starts the download engine (aria2, carried as "derod2a.exe") with its
// JSON-RPC interface on 127.0.0.1, proves that it answers and sets its
// global options.
//
// aria2 always runs with a secret made for this run. The secret reaches it
// through a 0600 file next to the program (--conf-path), never through the
// command line, which every local user can read; the file is removed once
// aria2 answered. aria2 listens on loopback only and ends with this process
// (--stop-with-process).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "util/key_value_list.h"

namespace morwent {

class DownloaderState;

struct Aria2LaunchOptions {
  bool show_console = false;  // keep aria2's console output (no --quiet)
  // Writes the carried engine to the given path; called only when no file
  // is there. Empty: nothing is written.
  std::function<void(const std::string& path)> write_program;
  // How long aria2 may take to open its listener before the probe.
  std::chrono::milliseconds listen_wait{std::chrono::seconds(20)};
};

// 0: aria2 runs and answered; 1: the process could not be created; 2: it was
// created but did not answer aria2.getVersion with a version.
// An empty port means "7022"; an empty secret means a fresh random one.
// Sets state.rpc_port and state.rpc_secret.
int launch_aria2(DownloaderState& state, const std::string& program_path, std::string port,
                 std::string secret = {}, const Aria2LaunchOptions& options = {});

// 32 random bytes from the kernel as 64 hex digits; "" when none could be had.
std::string make_rpc_secret();

// Where the secret is handed over: the program's folder + "derod2a.conf".
std::string aria2_conf_path(std::string_view program_path);

// The command-line options, in their order.
KeyValueList aria2_options(std::string_view port, std::string_view conf_path, bool show_console, pid_t own_pid);
// "--key=value", or "--key" for an empty value.
std::vector<std::string> aria2_arguments(const KeyValueList& options);
// The quoted program path followed by the arguments, single spaces between.
std::string aria2_command_line(std::string_view program_path, const KeyValueList& options);

// The aria2.getVersion and aria2.changeGlobalOption request texts.
std::string get_version_request(std::string_view secret);
std::string change_global_option_request(std::string_view secret);

// Ends every running process whose executable is `program_path` (a stale
// copy of ours) and waits a bounded time for it to be gone. Returns how
// many were ended.
int terminate_stale_engine(const std::string& program_path);

}  // namespace morwent
