#pragma once
// The words of python's lock refreshers and runners that their forms' option lists cannot judge: the packages a
// refresh upgrades, the plugins pytest loads, python's -X settings, a requirements file or notebook from the pipe.
#include <span>
#include <string>
#include <string_view>

namespace vantro::policy_core {

// Whether the words after `head` (pip-compile, papermill, pytest, python, uv) are known; true for other programs.
bool python_tool_words(std::string_view head, std::span<const std::string> words);

}  // namespace vantro::policy_core
