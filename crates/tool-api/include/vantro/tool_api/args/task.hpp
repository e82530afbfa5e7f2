#pragma once
// Argument records of the task tools.

#include <string>

#include "vantro/codec/describe.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::task {

// task_list takes no arguments: any object, or an empty array.
struct Empty {};
constexpr auto describe(codec::tag_t<Empty>) { return codec::record<Empty>("Empty"); }

// task_stop.
struct TaskArgs {
  std::string task_id;  // any text; not parsed as an identifier here
};
constexpr auto describe(codec::tag_t<TaskArgs>) {
  return codec::record<TaskArgs>("TaskArgs", codec::required("task_id", &TaskArgs::task_id));
}

// task_message.
struct TaskMessageArgs {
  std::string task_id;
  std::string message;
};
constexpr auto describe(codec::tag_t<TaskMessageArgs>) {
  using namespace codec;
  return record<TaskMessageArgs>("TaskMessageArgs", required("task_id", &TaskMessageArgs::task_id),
                                 required("message", &TaskMessageArgs::message));
}

}  // namespace vantro::tool_api::task
