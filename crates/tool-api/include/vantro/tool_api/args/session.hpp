#pragma once
// Argument records of the session tools (asking the user, skills, worktrees) and of memory_update.

#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::session {

namespace ask_user {
enum class ResponseType { text, select, multi_select };
constexpr auto describe(codec::tag_t<ResponseType>) {
  return codec::unit_enum<ResponseType>("ResponseType", "text", "select", "multi_select");
}

struct Args {
  std::string question;
  ResponseType response_type = ResponseType::text;
  std::vector<std::string> options;
  std::optional<std::string> placeholder;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("question", &Args::question), defaulted("response_type", &Args::response_type),
                      defaulted("options", &Args::options), nullable("placeholder", &Args::placeholder));
}
}  // namespace ask_user

namespace skill {
struct Args {
  std::string name;
  std::optional<std::string> args;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("name", &Args::name), nullable("args", &Args::args));
}
}  // namespace skill

namespace enter_worktree {
struct EnterArgs {
  std::optional<std::string> name;
};
constexpr auto describe(codec::tag_t<EnterArgs>) {
  return codec::record<EnterArgs>("EnterArgs", codec::nullable("name", &EnterArgs::name));
}
}  // namespace enter_worktree

namespace exit_worktree {
struct ExitArgs {
  std::string action;  // the tool accepts "keep" or "remove"
  bool discard_changes = false;
};
constexpr auto describe(codec::tag_t<ExitArgs>) {
  using namespace codec;
  return record<ExitArgs>("ExitArgs", required("action", &ExitArgs::action),
                          defaulted("discard_changes", &ExitArgs::discard_changes));
}
}  // namespace exit_worktree

namespace memory_update {
enum class MemoryOperation { add, update, remove };
constexpr auto describe(codec::tag_t<MemoryOperation>) {
  return codec::unit_enum<MemoryOperation>("MemoryOperation", "add", "update", "remove");
}

// The scope and kind of a stored memory fact.
enum class MemoryScope { global, workspace };
constexpr auto describe(codec::tag_t<MemoryScope>) {
  return codec::unit_enum<MemoryScope>("MemoryScope", "global", "workspace");
}
enum class MemoryCategory { preference, correction, goal, reference };
constexpr auto describe(codec::tag_t<MemoryCategory>) {
  return codec::unit_enum<MemoryCategory>("MemoryCategory", "preference", "correction", "goal", "reference");
}

struct Args {
  MemoryOperation operation = MemoryOperation::add;
  std::optional<MemoryScope> scope;
  std::optional<MemoryCategory> category;
  std::optional<common::MemoryId> memory_id;  // parsed while reading
  std::optional<std::string> fact;
  std::optional<std::string> source_quote;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("operation", &Args::operation), defaulted("scope", &Args::scope),
                      defaulted("category", &Args::category), defaulted("memory_id", &Args::memory_id),
                      defaulted("fact", &Args::fact), defaulted("source_quote", &Args::source_quote));
}
}  // namespace memory_update

}  // namespace vantro::tool_api::session
