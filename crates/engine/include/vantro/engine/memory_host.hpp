#pragma once
// Memory access for the agent's memory_update tool. Every write must be backed by the user's own words:
// the source quote has to occur in the user input (user and steering entries) of the turn the tool runs
// in, and that check runs before anything reaches the store. Failures are plain texts meant for the model.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "vantro/common/ids.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/memory.hpp"

namespace vantro::objects {
class ObjectStore;
}
namespace vantro::session_tools {
class MemoryBackend;
}

namespace vantro::engine {

// What the memory tool sees of the memory store.
class MemoryHost {
 public:
  virtual ~MemoryHost() = default;
  [[nodiscard]] virtual std::expected<store::MemoryRecord, std::string> get(const common::MemoryId& id) const = 0;
  [[nodiscard]] virtual std::expected<store::MemoryRecord, std::string> add(
      store::MemoryScope scope, store::MemoryCategory category, std::string_view fact, std::string_view source_quote,
      const common::SessionId& session, const common::TurnId& turn) const = 0;
  [[nodiscard]] virtual std::expected<store::MemoryRecord, std::string> update(
      const common::MemoryId& id, store::MemoryCategory category, std::string_view fact, std::string_view source_quote,
      const common::SessionId& session, const common::TurnId& turn) const = 0;
  [[nodiscard]] virtual std::expected<store::MemoryRecord, std::string> remove(const common::MemoryId& id,
                                                                               std::string_view source_quote,
                                                                               const common::SessionId& session,
                                                                               const common::TurnId& turn) const = 0;
};

// The refusal of a quote that the user did not type in the current turn (an empty one included).
inline constexpr std::string_view kQuoteNotFromUser =
    "source_quote must be an exact quote from user input in the current turn";

// The engine's host over the state database; the object store holds payloads of long user entries.
class EngineMemoryHost : public MemoryHost {
 public:
  EngineMemoryHost(state::StateDb db, std::shared_ptr<const objects::ObjectStore> objects);

  // A missing fact is the store's not-found text.
  [[nodiscard]] std::expected<store::MemoryRecord, std::string> get(const common::MemoryId& id) const override;
  // Workspace scope takes the session's workspace; a missing session is the store's text.
  [[nodiscard]] std::expected<store::MemoryRecord, std::string> add(
      store::MemoryScope scope, store::MemoryCategory category, std::string_view fact, std::string_view source_quote,
      const common::SessionId& session, const common::TurnId& turn) const override;
  [[nodiscard]] std::expected<store::MemoryRecord, std::string> update(
      const common::MemoryId& id, store::MemoryCategory category, std::string_view fact, std::string_view source_quote,
      const common::SessionId& session, const common::TurnId& turn) const override;
  // Marks the fact removed; it can still be read with get. A fact already removed is refused. Update and
  // remove reach global facts and the facts of the session's own workspace, never those of another
  // workspace. Add and update refuse a fact over the engine's length limit.
  [[nodiscard]] std::expected<store::MemoryRecord, std::string> remove(const common::MemoryId& id,
                                                                       std::string_view source_quote,
                                                                       const common::SessionId& session,
                                                                       const common::TurnId& turn) const override;

 protected:
  const state::StateDb& db() const { return db_; }

 private:
  // Nothing when the quote is the user's; otherwise the text to show.
  [[nodiscard]] std::expected<void, std::string> check_quote(const common::SessionId& session,
                                                             const common::TurnId& turn, std::string_view quote) const;
  [[nodiscard]] std::expected<void, std::string> check_reach(const common::MemoryId& id,
                                                             const common::SessionId& session) const;

  state::StateDb db_;
  std::shared_ptr<const objects::ObjectStore> objects_;
};

// The host as the memory_update tool sees it.
std::shared_ptr<const session_tools::MemoryBackend> memory_tool_backend(std::shared_ptr<const MemoryHost> host);

}  // namespace vantro::engine
