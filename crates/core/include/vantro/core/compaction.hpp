#pragma once
// Compaction: the older turns of a session are summarised by a model and the summary is stored as a
// `compaction` entry, which later projections show in place of those turns. One operation serves the
// round's threshold step, the retry after a context-too-long failure and the manual command; the caller
// runs the hooks around it and decides what its result means for the turn.
//
// What happens, in order: the range is chosen and projected (Db::project_for_compaction, for the model
// that will write the summary); nothing to compact returns NotWritten without any event. When the
// input holds an image that the chosen compaction model cannot read but the conversation model can,
// the conversation model writes instead (info notice "compaction_model_requires_vision"). Then
// compaction_started, one model call (no tools: tool calls and results go as text), usage rows as
// reports arrive, and, for a non-empty answer, the entry and compaction_ended. An empty answer gives
// the warn notice "compaction_empty" and NotWritten. Cancellation through `stop` gives Cancelled and
// stores nothing more. Nothing is stored before the entry itself, apart from notices and usage rows.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "vantro/common/ids.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/core/core_error.hpp"
#include "vantro/core/summary.hpp"
#include "vantro/llm/error.hpp"
#include "vantro/llm/provider.hpp"

namespace vantro::engine {
class Db;
}
namespace vantro::objects {
class ObjectStore;
}

namespace vantro::core {

// A model as compaction uses it: its provider and the values of its configuration entry.
struct CompactionModel {
  llm::ModelProviderPtr provider;
  std::string provider_id;
  std::string model_id;
  std::string wire_model;  // the model's name for the provider's API
  bool vision = false;
  std::map<std::string, llm::Json> params;
  std::optional<config::Pricing> pricing;
};

enum class NoticeLevel { Info, Warn };

// The running turn, as compaction reaches it: its events, its notices and its cost meter. The loop
// implements it over its turn context (which numbers the events and stores the notices).
class CompactionTurn {
 public:
  virtual ~CompactionTurn() = default;
  virtual void compaction_started(CompactionReason reason) = 0;
  // `summary.from_turn`..`to_turn` is what it replaces.
  virtual void compaction_ended(const Summary& summary) = 0;
  virtual void notice(NoticeLevel level, std::string_view code, std::string_view message) = 0;
  // The cost of one usage row of the summary call; for the turn's meter.
  virtual void add_cost(double /*amount*/, std::string_view /*currency*/) {}
};

struct CompactionRequest {
  const engine::Db& db;
  const objects::ObjectStore& objects;
  common::SessionId session;
  common::TurnId turn;
  std::int64_t turn_seq = 0;  // the entry is stored under the running turn's number
  CompactionReason reason = CompactionReason::Threshold;
  std::uint32_t tail_turns = 4;  // the newest turns that always stay in full
  CompactionModel conversation;
  std::optional<CompactionModel> compaction;  // the configured compaction model, if any
};

enum class CompactionResult { Written, NotWritten, Cancelled };

// A store or history failure, or the provider's failure unchanged.
struct CompactionError {
  std::variant<CoreError, llm::LlmError> cause;
  std::string message() const;
};

[[nodiscard]] std::expected<CompactionResult, CompactionError> compact_context(const CompactionRequest& request,
                                                                               CompactionTurn& turn,
                                                                               std::stop_token stop = {});

}  // namespace vantro::core
