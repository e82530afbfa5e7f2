#pragma once
// Where the child supervisor program (child_supervisor.c) is, and the pipe write its starters share. Private to
// this library.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vantro::common {

// Beside this program's own file when it is there (an installed program), else where the build put it.
std::filesystem::path supervisor_program();

// Writes to a pipe whose reader may be gone, without letting SIGPIPE end this program.
ssize_t write_no_sigpipe(int fd, std::string_view bytes);

}  // namespace vantro::common
