#pragma once
// The memory_update tool: adds, corrects or removes one durable fact the user stated, each change backed
// by a quote of the user's current message. A change whose target is global is first confirmed by the
// user. The tool knows no store; it works through the backend the engine hands it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "vantro/common/ids.hpp"
#include "vantro/tool_api/args/session.hpp"

namespace vantro::tool_api {
class Tool;
}

namespace vantro::session_tools {

using tool_api::session::memory_update::MemoryCategory;
using tool_api::session::memory_update::MemoryScope;

// What the tool reads of a stored fact.
struct MemoryFact {
  common::MemoryId memory_id;
  tool_api::session::memory_update::MemoryScope scope = MemoryScope::workspace;
  tool_api::session::memory_update::MemoryCategory category = MemoryCategory::preference;
  std::string fact;
};

// The memory store as the tool sees it. The session and turn are the call's; the backend checks the quote
// against that turn's user input. Failures are texts for the model.
class MemoryBackend {
 public:
  virtual ~MemoryBackend() = default;
  [[nodiscard]] virtual std::expected<MemoryFact, std::string> get(const common::MemoryId& id) const = 0;
  [[nodiscard]] virtual std::expected<MemoryFact, std::string> add(
      tool_api::session::memory_update::MemoryScope scope, tool_api::session::memory_update::MemoryCategory category,
      std::string_view fact, std::string_view quote, const common::SessionId& session,
      const common::TurnId& turn) const = 0;
  [[nodiscard]] virtual std::expected<MemoryFact, std::string> update(
      const common::MemoryId& id, tool_api::session::memory_update::MemoryCategory category, std::string_view fact,
      std::string_view quote, const common::SessionId& session, const common::TurnId& turn) const = 0;
  [[nodiscard]] virtual std::expected<MemoryFact, std::string> remove(const common::MemoryId& id,
                                                                      std::string_view quote,
                                                                      const common::SessionId& session,
                                                                      const common::TurnId& turn) const = 0;
};

std::shared_ptr<const tool_api::Tool> make_memory_update_tool(std::shared_ptr<const MemoryBackend> backend);

}  // namespace vantro::session_tools
