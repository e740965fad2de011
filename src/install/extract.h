#pragma once
// Unpacking the downloaded archive with 7-Zip while its progress drives the
// window, then starting the game, writing its desktop launcher and arming the
// exit timer.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "state/app_context.h"

namespace morwent {

// Ends the download engine, then runs ctx.temp_dir + "7z.exe" on
// download_dir/file_name into download_dir and feeds its output to
// on_extract_output. Blocks until 7-Zip has ended or success was seen. Runs
// on the download driver's worker thread; the window is reached through the
// dispatcher. Nothing from the configuration server reaches a shell: 7-Zip
// gets its arguments as a vector. Names that would leave download_dir are
// not unpacked or started.
void extract_archive(AppContext& ctx);

// One piece of 7-Zip's output (GBK). Shows its percentage and file, and on
// "Everything is Ok" finishes the install. True ends the run.
bool on_extract_output(AppContext& ctx, std::string_view chunk);

// The percentage and the status text a piece of output shows. 7-Zip redraws
// its progress line by writing backspaces, blanks and backspaces before the
// new line, so both are read from the last piece between backspaces that
// holds more than blanks.
struct ExtractProgress {
  int percent = 0;
  std::string status;
};
ExtractProgress parse_extract_output(std::string_view chunk);

// Starts the game at `exe` (UTF-8) in `working_dir`: itself when it is an
// executable file, otherwise through xdg-open. The pid, or 0.
pid_t start_game(const std::string& exe, const std::string& working_dir);

}  // namespace morwent
