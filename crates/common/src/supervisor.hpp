#pragma once
// Where the child supervisor program (child_supervisor.cpp) is. Private to this library.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vantro::common {

// Beside this program's own file when it is there (an installed program), else where the build put it.
std::filesystem::path supervisor_program();

// Writes to a pipe whose reader may be gone, without letting SIGPIPE end this program.
ssize_t write_no_sigpipe(int fd, std::string_view bytes);

// Until a spare supervisor is ready for the next contained start that fits one; its pid. For tests, so
// that they know which start takes it.
pid_t wait_for_spare();

}  // namespace vantro::common
