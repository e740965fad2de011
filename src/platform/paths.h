#pragma once
// Where the program keeps its files.

#include <string>

namespace morwent {

// The per-user private folder ($XDG_CACHE_HOME/morwent/, else
// ~/.cache/morwent/), created 0700 and checked to be ours and not a link.
// Ends with '/'. Empty when it cannot be made safe.
std::string private_temp_dir();

// The folder of the running executable, without a trailing '/'.
std::string program_dir();

// The executable's own file name.
std::string program_file_name();

}  // namespace morwent
