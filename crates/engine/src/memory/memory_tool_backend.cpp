// The memory_update tool's backend over the engine's memory host: the tool's enumerations and the store's
// list the same names in the same order.
#include "vantro/engine/memory_host.hpp"
#include "vantro/session_tools/memory_update.hpp"

namespace vantro::engine {
namespace {

namespace tool = session_tools;

static_assert(static_cast<int>(store::MemoryScope::workspace) == static_cast<int>(tool::MemoryScope::workspace));
static_assert(static_cast<int>(store::MemoryCategory::reference) == static_cast<int>(tool::MemoryCategory::reference));

store::MemoryCategory to_store(tool::MemoryCategory category) { return static_cast<store::MemoryCategory>(category); }

std::expected<tool::MemoryFact, std::string> to_fact(std::expected<store::MemoryRecord, std::string> record) {
  if (!record) return std::unexpected(std::move(record.error()));
  return tool::MemoryFact{.memory_id = record->memory_id,
                          .scope = static_cast<tool::MemoryScope>(record->scope),
                          .category = static_cast<tool::MemoryCategory>(record->category),
                          .fact = std::move(record->fact)};
}

class HostBackend final : public tool::MemoryBackend {
 public:
  explicit HostBackend(std::shared_ptr<const MemoryHost> host) : host_(std::move(host)) {}

  std::expected<tool::MemoryFact, std::string> get(const common::MemoryId& id) const override {
    return to_fact(host_->get(id));
  }
  std::expected<tool::MemoryFact, std::string> add(tool::MemoryScope scope, tool::MemoryCategory category,
                                                   std::string_view fact, std::string_view quote,
                                                   const common::SessionId& session,
                                                   const common::TurnId& turn) const override {
    return to_fact(host_->add(static_cast<store::MemoryScope>(scope), to_store(category), fact, quote, session, turn));
  }
  std::expected<tool::MemoryFact, std::string> update(const common::MemoryId& id, tool::MemoryCategory category,
                                                      std::string_view fact, std::string_view quote,
                                                      const common::SessionId& session,
                                                      const common::TurnId& turn) const override {
    return to_fact(host_->update(id, to_store(category), fact, quote, session, turn));
  }
  std::expected<tool::MemoryFact, std::string> remove(const common::MemoryId& id, std::string_view quote,
                                                      const common::SessionId& session,
                                                      const common::TurnId& turn) const override {
    return to_fact(host_->remove(id, quote, session, turn));
  }

 private:
  std::shared_ptr<const MemoryHost> host_;
};

}  // namespace

std::shared_ptr<const session_tools::MemoryBackend> memory_tool_backend(std::shared_ptr<const MemoryHost> host) {
  return std::make_shared<HostBackend>(std::move(host));
}

}  // namespace vantro::engine
