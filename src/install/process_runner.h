#pragma once
// Runs a console program with its standard output and standard error on one
// pipe, hands every piece of output to a handler as soon as it is read, and
// returns everything it wrote.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morwent {

// One piece of output, exactly the bytes one read returned (a piece may hold
// several lines, part of a line, or the end of one line and the start of the
// next). Returning true stops the run.
using ChunkHandler = std::function<bool(std::string_view chunk)>;

class ProcessRunner {
 public:
  // Runs `command` through /bin/sh -c. Only for command texts the program
  // builds itself: nothing from outside may reach the shell.
  static std::string run(const std::string& command, const ChunkHandler& handler = {});

  // Runs argv[0] (searched in PATH when it holds no '/') with argv[1..],
  // without a shell. `working_dir` empty keeps the current one.
  static std::string run_program(const std::vector<std::string>& argv, const ChunkHandler& handler = {},
                                 const std::string& working_dir = {});
};

// The output and exit of a run are bytes as the child wrote them. The result
// is empty when the pipe or the process could not be made. When the handler
// stops the run, the child goes on running: its further output is read and
// dropped and it is reaped when it ends, so it neither blocks on a full pipe
// nor dies of a closed one. The run ends when the child has ended and the pipe
// holds nothing more, even if a grandchild keeps the pipe open.

// The full path of `name` found in PATH; empty when there is none.
std::string find_in_path(std::string_view name);

}  // namespace morwent
