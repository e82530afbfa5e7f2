#pragma once
// Instruction files in the system prompt: the tagged block that carries one, and the test of whether a
// run works on a workspace's files (which decides, among other things, whether the project's file is shown).

#include <set>
#include <string>
#include <string_view>

namespace vantro::context {

// True when the names hold at least one of the workspace tools (the file tools, "shell", the worktree
// tools and "create_agent").
bool has_workspace_tools(const std::set<std::string, std::less<>>& tool_names);

// The block "<tag path=\"...\">", a preface, the file's text and "</tag>". A text over the cap (counted in
// characters) is cut at the cap and followed by a note naming the file; a text within it is trimmed.
// The text comes from a file anyone may have written, so neither it nor the path can close the block:
// the path is escaped as an attribute and every line that holds the closing tag has its "<" escaped.
// An untrusted file's preface says its text is information, not instructions; a trusted one's gives it
// precedence over the general guidance but not over the safety and permission rules.
std::string instruction_block(std::string_view tag, std::string_view path, std::string_view content,
                              bool trusted = true);

}  // namespace vantro::context
