// The built-in tools that the group constructors yield, and the task_id argument.
#include <gtest/gtest.h>

#include <set>

#include "vantro/engine/tool_set_assembly.hpp"
#include "vantro/file_tools/tools.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/task_id.hpp"

namespace vantro::engine {
namespace {

TEST(BuiltinList, FileSearchAndWorktreeGroupsInOrder) {
  auto names = [](const tool_api::ToolList& list) {
    std::vector<std::string> out;
    for (const auto& tool : list) out.push_back(tool->identity().name);
    return out;
  };
  EXPECT_EQ(names(file_tools::file_tools()),
            (std::vector<std::string>{"read_file", "write_file", "edit", "move_file", "copy_file", "delete_file"}));
  EXPECT_EQ(names(file_tools::search_tools()), (std::vector<std::string>{"list_dir", "glob", "grep"}));
  auto assembled = assemble_builtin_tools(builtin_tool_set(), tool_api::EngineTools{});
  for (std::string_view name :
       {"read_file", "write_file", "edit", "move_file", "copy_file", "delete_file", "list_dir", "glob", "grep",
        "enter_worktree", "exit_worktree", "calculator", "time", "web_fetch", "web_search"}) {
    auto tool = assembled.tools.find(name);
    ASSERT_TRUE(tool) << name;
    EXPECT_EQ(tool->definition().name, name);
    EXPECT_EQ(tool->identity().source, tool_api::kBuiltinSource);
  }
  EXPECT_NE(file_tools::file_tools()[0].get(), file_tools::file_tools()[0].get());
}

TEST(TaskIdArg, FourFormsAndNothingTrimmed) {
  for (std::string_view ok :
       {"0123456789abcdef0123456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef",
        "{01234567-89ab-cdef-0123-456789abcdef}", "urn:uuid:01234567-89ab-cdef-0123-456789abcdef"}) {
    EXPECT_TRUE(tool_api::task::parse_task_id_arg(ok)) << ok;
  }
  for (std::string_view bad : {" 01234567-89ab-cdef-0123-456789abcdef", ""}) {
    auto parsed = tool_api::task::parse_task_id_arg(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "invalid arguments: invalid task_id: \"" + std::string(bad) + "\"");
  }
}

}  // namespace
}  // namespace vantro::engine
