// Titles and details of tasks for the task list.
#include "vantro/task/task_view.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::task {

std::string process_command(const ProcessSpec& spec) {
  std::string out = spec.program;
  for (const auto& arg : spec.args) out += " " + arg;
  return out;
}

std::string task_title(const ExecutorSpec& executor) {
  if (const auto* process = std::get_if<ProcessSpec>(&executor)) return process_command(*process);
  std::string_view rest = std::get<AgentSpec>(executor).prompt;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = common::trim_unicode_white_space(line);
    if (!line.empty()) return std::string(line);
  }
  return "Agent task";
}

std::optional<std::string> task_detail(const TaskRow& row) {
  if (row.error) return row.error;
  if (!row.result) return std::nullopt;
  if (const auto* process = std::get_if<ProcessResult>(&*row.result)) {
    std::string chars = std::to_string(process->output_chars) + " chars";
    if (!process->exit_code) return chars;
    return "exit code " + std::to_string(*process->exit_code) + " \u00b7 " + chars;
  }
  return std::get<AgentResult>(*row.result).conclusion;
}

}  // namespace vantro::task
