#pragma once
// The one-line texts that lists and notifications show for a task.

#include <optional>
#include <string>

#include "vantro/task/records.hpp"

namespace vantro::task {

// A process: the program, then its arguments joined by single spaces. An agent: the first line of the
// prompt that is not blank, trimmed; "Agent task" when there is none.
std::string task_title(const ExecutorSpec& executor);
// The error message; else "exit code N · C chars" (only "C chars" without an exit code) for a process
// result; else an agent result's conclusion; else nothing.
std::optional<std::string> task_detail(const TaskRow& row);
// The process command as the completion notification shows it: the program and its arguments.
std::string process_command(const ProcessSpec& spec);

}  // namespace vantro::task
