#pragma once
// Where the child supervisor program (child_supervisor.cpp) is. Private to this library.

#include <filesystem>

namespace vantro::common {

// Beside this program's own file when it is there (an installed program), else where the build put it.
std::filesystem::path supervisor_program();

}  // namespace vantro::common
