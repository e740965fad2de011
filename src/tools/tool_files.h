#pragma once
// The programs the installer drives, carried inside the executable and
// written to the private temp folder at start-up under the names the rest
// of the program uses.

#include <string>
#include <string_view>

namespace morwent {

enum class ToolFile {
  aria2,     // "derod2a.exe": the download engine (the system's aria2c)
  sevenzip,  // "7z.exe": the extraction tool (the system's 7zz)
};

const char* tool_file_name(ToolFile which);

// The carried bytes.
std::string_view tool_file_bytes(ToolFile which);

// Writes the tool into `dir` (with or without a trailing '/') with mode
// 0700. A file already there is kept as it is unless `replace_existing`;
// replacing goes through a temporary name and a rename, so a copy of the
// tool that is running keeps its file intact. False when it could not be
// written. Start-up reuses "derod2a.exe" and always rewrites "7z.exe".
bool write_tool_file(const std::string& dir, ToolFile which, bool replace_existing);

}  // namespace morwent
