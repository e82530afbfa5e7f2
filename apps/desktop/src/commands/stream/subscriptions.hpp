#pragma once
// Turn and notice subscriptions: each forwards the hub's items to one page channel as
// {"kind":"snapshot"|"event"|"subscription_lost",…} messages until it is unsubscribed or replaced.

#include <cstdint>
#include <expected>
#include <string>

namespace vantro::desktop {

struct AppState;
class Shell;

// In remote mode the session's daemon stream is opened first (shared by its subscriptions); a failure to
// open it is the error, and nothing is registered.
[[nodiscard]] std::expected<void, std::string> subscribe_turns(AppState& state, Shell& shell, const std::string& id,
                                                               const std::string& session_id, std::uint64_t channel);
void subscribe_notices(AppState& state, Shell& shell, const std::string& id, std::uint64_t channel);
// An unknown id changes nothing.
void unsubscribe(AppState& state, const std::string& id);
void unsubscribe_all(AppState& state);

}  // namespace vantro::desktop
