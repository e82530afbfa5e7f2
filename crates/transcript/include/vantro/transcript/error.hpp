#pragma once
// The failure of the transcript and agent-loop side of the system.

#include <string>
#include <utility>

namespace vantro::transcript {

struct CoreError {
  enum class Kind {
    ContextCorrupt,  // stored transcript data that cannot be read back
    InvalidState,    // an entry or part the caller must not hand in
    Object,          // an object identifier or object store failure
    Storage,         // a failure of the state or object store, passed on as its text
  };
  Kind kind = Kind::Storage;
  std::string text;

  static CoreError context_corrupt(std::string text) { return {Kind::ContextCorrupt, std::move(text)}; }
  static CoreError invalid_state(std::string text) { return {Kind::InvalidState, std::move(text)}; }
  static CoreError object(std::string text) { return {Kind::Object, std::move(text)}; }
  static CoreError storage(std::string text) { return {Kind::Storage, std::move(text)}; }
  const std::string& message() const { return text; }
  friend bool operator==(const CoreError&, const CoreError&) = default;
};

}  // namespace vantro::transcript
