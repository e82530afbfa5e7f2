#pragma once
// A temporary workspace with an object store and a context rooted in it, and helpers to run a tool of the
// given tool families by name and read its text, for the tests of the file, search and session tools.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vantro/objects/fs_object_store.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api::testing {

template <ToolList (*... Families)()>
class ToolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "ws";
    std::filesystem::create_directories(root_);
    auto store = objects::FsObjectStore::create(dir_.path() / "objects");
    ASSERT_TRUE(store) << store.error().message();
    ctx_.objects = std::make_shared<objects::FsObjectStore>(std::move(*store));
    ctx_.cwd = root_;
    ctx_.workspace_root = root_;
  }

  std::filesystem::path write(const std::string& relative, const std::string& text) {
    auto full = root_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }

  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::shared_ptr<const Tool> tool(std::string_view name) const {
    ToolSet set;
    for (ToolList (*family)() : {Families...}) {
      for (auto& made : family()) set.insert(std::move(made));
    }
    return set.find(name);
  }

  // The result of a call that must not be a tool error.
  ToolOutput call(std::string_view name, std::string_view arguments) const {
    auto t = tool(name);
    EXPECT_TRUE(t) << name;
    if (!t) return ToolOutput::failed_text("no tool");
    auto out = t->execute(ctx_, arguments);
    EXPECT_TRUE(out) << arguments << ": " << (out ? "" : out.error().message());
    return out ? std::move(*out) : ToolOutput::failed_text("tool error");
  }

  // The message of a call that must be a tool error.
  std::string error_of(std::string_view name, std::string_view arguments) const {
    auto out = tool(name)->execute(ctx_, arguments);
    EXPECT_FALSE(out) << arguments;
    return out ? std::string() : out.error().message();
  }

  static std::string text_of(const ToolOutput& out) { return out.joined_text(); }

  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  vantro::testing::TempDir dir_;
  std::filesystem::path root_;
  ToolContext ctx_;
};

}  // namespace vantro::tool_api::testing
