/*
 * Serves the tool programs linked into the executable between begin and end symbols:
 * tool_file_bytes returns a view over them, and write_tool_file copies one into a folder. The copy
 * goes to a hidden temporary file in the same folder, is flushed to disk and made executable, and
 * is then renamed over the target, with the folder synced afterwards.
 */
#include "tools/tool_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Defined by the generated assembly file that carries the program bytes.
extern "C" {
extern const char morwent_tool_aria2c_begin[];
extern const char morwent_tool_aria2c_end[];
extern const char morwent_tool_7zz_begin[];
extern const char morwent_tool_7zz_end[];
}

namespace morwent {
namespace {

// write may store fewer bytes than asked, so the loop continues from where it stopped; EINTR
// retries.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself survive a crash.
void sync_dir(const std::string& dir) {
  // A folder that cannot be opened skips the sync without failing the write.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

const char* tool_file_name(ToolFile which) {
  return which == ToolFile::aria2 ? "derod2a.exe" : "7z.exe";
}

std::string_view tool_file_bytes(ToolFile which) {
  if (which == ToolFile::aria2)
    return {morwent_tool_aria2c_begin, static_cast<std::size_t>(morwent_tool_aria2c_end - morwent_tool_aria2c_begin)};
  return {morwent_tool_7zz_begin, static_cast<std::size_t>(morwent_tool_7zz_end - morwent_tool_7zz_begin)};
}

bool write_tool_file(const std::string& dir, ToolFile which, bool replace_existing) {
  if (dir.empty()) return false;
  // "a/" and "a" give the same target, "a/7z.exe".
  const std::string folder = dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
  const std::string target = folder + "/" + tool_file_name(which);

  struct stat st {};
  // When keeping, success means a regular file is already there; lstat does not follow links, so a
  // symlink at the target returns false.
  if (!replace_existing && lstat(target.c_str(), &st) == 0) return S_ISREG(st.st_mode);

  // mkostemp replaces XXXXXX with unique characters. The dot name stays in the same folder, so the
  // rename never crosses filesystems.
  std::string temp = folder + "/." + tool_file_name(which) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_all(fd, tool_file_bytes(which)) && fchmod(fd, 0700) == 0 && fsync(fd) == 0;
  // close runs even when an earlier step failed, so the descriptor is always released.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  sync_dir(folder);
  return true;
}

}  // namespace morwent
