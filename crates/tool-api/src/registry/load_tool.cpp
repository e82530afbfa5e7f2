#include "vantro/tool_api/registry/load_tool.hpp"

#include <string>
#include <vector>

#include "vantro/tool_api/parse_args.hpp"
#include "vantro/tool_api/registry/load_args.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::tool_api {
namespace {

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

class LoadTool final : public Tool {
 public:
  LoadTool(std::shared_ptr<LoadedNames> loaded, DeferredEntries deferred)
      : loaded_(std::move(loaded)), deferred_(std::move(deferred)) {}

  ToolIdentity identity() const override { return {"load_tool", kBuiltinSource, ToolEffect::ReadOnly}; }
  bool modifies_workspace() const override { return false; }

  ToolDefinition definition() const override {
    using codec::JsonDocument;
    JsonDocument names = JsonDocument::object({
        {"type", "array"},
        {"items", JsonDocument::object({{"type", "string"}})},
        {"minItems", 1},
        {"uniqueItems", true},
    });
    JsonDocument required = JsonDocument::array();
    required.push_back("names");
    return ToolDefinition{
        "load_tool",
        "Load full definitions for deferred tools named in the system prompt. A loaded definition becomes "
        "available immediately and stays loaded for the rest of the session \u2014 you do not need to load it "
        "again in a later turn.",
        JsonDocument::object({
            {"type", "object"},
            {"properties", JsonDocument::object({{"names", std::move(names)}})},
            {"required", std::move(required)},
            {"additionalProperties", false},
        }),
    };
  }

  ToolResult execute(const ToolContext&, std::string_view arguments) const override {
    auto args = parse_tool_args<LoadArgs>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    if (args->names.empty()) return ToolOutput::failed_text("`names` must contain at least one deferred tool");

    std::vector<std::string> refused;
    for (const std::string& name : args->names) {
      if (!deferred_.contains(name)) refused.push_back(name);
    }
    if (!refused.empty()) {
      std::vector<std::string> known;
      for (const auto& entry : deferred_) known.push_back(entry.first);
      return ToolOutput::failed("cannot load unknown or eager tool(s): " + join(refused, ", ") +
                                ". Deferred tools: " + join(known, ", "));
    }

    std::vector<std::string> fresh;
    {
      std::lock_guard lock(loaded_->mutex);
      for (const std::string& name : args->names) {
        if (loaded_->names.insert(name).second) fresh.push_back(name);
      }
    }
    if (fresh.empty()) return ToolOutput::text("All requested tool definitions were already loaded.");

    std::string text = "Loaded tool definitions: " + join(fresh, ", ") +
                       ". They are available starting with the next model round and stay loaded for the rest of "
                       "the session.";
    std::vector<std::string> blocks;
    for (const std::string& name : fresh) {
      const auto& block = deferred_.find(name)->second.guidance_block;
      if (block) blocks.push_back(*block);
    }
    if (!blocks.empty()) text += "\n\nHow to call them:\n" + join(blocks, "\n");
    return ToolOutput::from_string(std::move(text)).set_notes(std::move(fresh));
  }

 private:
  std::shared_ptr<LoadedNames> loaded_;
  DeferredEntries deferred_;
};

}  // namespace

std::shared_ptr<const Tool> make_load_tool(std::shared_ptr<LoadedNames> loaded, DeferredEntries deferred) {
  return std::make_shared<const LoadTool>(std::move(loaded), std::move(deferred));
}

}  // namespace vantro::tool_api
