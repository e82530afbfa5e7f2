#pragma once
// Pending interactions: a turn that needs the user registers its question and waits; the answer
// arrives later through `answer`. Notices go out when a question starts waiting and when it ends.
//
// A waiter that gives up (its stop token fires) removes its entry and announces the end itself, so no
// dead question stays listed. `answer` accepts only the session the question belongs to.
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/transcript/interaction.hpp"

namespace vantro::permissions {

// Where a question's transcript entries are, when not in the turn that waits for it: a foreground
// sub-agent asks in its own session, while its parent's turn is the one the user sees and answers.
struct InteractionPlace {
  common::SessionId session_id;
  common::TurnId turn_id;
};

struct InteractionAsk {
  std::string interaction_id;  // unique and unguessable: the asker makes it
  std::optional<std::string> call_id;
  transcript::InteractionBody body;
  common::SessionId session_id;  // the waiting turn's, which the answer names
  common::TurnId turn_id;
  std::optional<InteractionPlace> stored_in{};
};

// A question that waits, and where its entries are.
struct WaitingInteraction {
  std::string interaction_id;
  common::TurnId turn_id;
  InteractionPlace stored_in;
  bool announced = false;  // its announcement has run: its entry is stored by now
};

struct InteractionNotice {
  enum class Kind { Pending, Resolved };  // "interaction_pending", "interaction_resolved"
  common::SessionId session_id;
  common::TurnId turn_id;
  Kind kind = Kind::Pending;
};
std::string_view notice_kind_name(InteractionNotice::Kind kind);

struct InteractionError {
  enum class Kind { NotFound, InvalidArgument };
  Kind kind = Kind::NotFound;
  std::string text;             // "interaction {id}" for NotFound
  std::string message() const;  // "找不到 interaction {id}" for NotFound, the text otherwise
};

class InteractionRegistry {
 public:
  // Notices go to `publish`; it must not block (a hub drops notices nobody listens to).
  explicit InteractionRegistry(std::function<void(const InteractionNotice&)> publish);

  // Blocks until answered, replaced by a later request with the same id (cancelled), or `stop`
  // fires (cancelled; the entry is removed and the resolved notice published). `announce` runs once the
  // question is listed and can be answered, before the wait; when it returns false the question is
  // withdrawn at once (cancelled).
  transcript::InteractionDecision request(InteractionAsk ask, std::stop_token stop = {},
                                          const std::function<bool()>& announce = {});

  // NotFound when no question of this session waits under the id; InvalidArgument when its waiter
  // is gone (the entry is removed all the same).
  [[nodiscard]] std::expected<void, InteractionError> answer(const common::SessionId& session, const std::string& id,
                                                             transcript::InteractionDecision decision);

  std::vector<std::string> pending(const common::SessionId& session) const;
  std::vector<WaitingInteraction> waiting(const common::SessionId& session) const;

 private:
  struct Channel;
  struct Entry {
    common::SessionId session_id;
    common::TurnId turn_id;
    std::shared_ptr<Channel> channel;
    std::optional<InteractionPlace> stored_in;
    bool announced = false;
  };
  std::function<void(const InteractionNotice&)> publish_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> table_;
};

}  // namespace vantro::permissions
