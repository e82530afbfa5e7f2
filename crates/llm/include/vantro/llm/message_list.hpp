#pragma once
// The messages of a request. A list taken from a shared, unchanging projection keeps pointing at
// it: a long session's messages are not copied for every model call. Adding a message makes the
// list its own first. A projected list may carry each message's revision (see `revisions`).

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "vantro/transcript/chat_message.hpp"

namespace vantro::llm {

class MessageList {
 public:
  using value_type = transcript::ChatMessage;
  using const_iterator = std::vector<transcript::ChatMessage>::const_iterator;

  MessageList() = default;
  // NOLINTNEXTLINE(google-explicit-constructor)
  MessageList(std::vector<transcript::ChatMessage> messages) : own_(std::move(messages)) {}
  MessageList(std::initializer_list<transcript::ChatMessage> messages) : own_(messages) {}
  explicit MessageList(std::shared_ptr<const std::vector<transcript::ChatMessage>> shared)
      : shared_(std::move(shared)) {}
  // `revisions` names the content of the first messages: equal revisions, equal messages.
  MessageList(std::shared_ptr<const std::vector<transcript::ChatMessage>> shared,
              std::shared_ptr<const std::vector<std::uint64_t>> revisions)
      : shared_(std::move(shared)), revisions_(std::move(revisions)) {}

  const std::vector<transcript::ChatMessage>& items() const { return shared_ ? *shared_ : own_; }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const transcript::ChatMessage& operator[](std::size_t i) const { return items()[i]; }
  // The revisions of the first messages (of all of them, or fewer, or none): a writer may reuse what it
  // wrote for a message of the same revision.
  std::span<const std::uint64_t> revisions() const {
    if (!revisions_) return {};
    return std::span<const std::uint64_t>(*revisions_).first(std::min(revisions_->size(), size()));
  }

  void push_back(transcript::ChatMessage message) {
    if (shared_) {
      own_ = *shared_;
      shared_.reset();
    }
    own_.push_back(std::move(message));
  }

 private:
  std::vector<transcript::ChatMessage> own_;  // used while `shared_` is null
  std::shared_ptr<const std::vector<transcript::ChatMessage>> shared_;
  // An added message leaves the ones before it as they were: their revisions still hold.
  std::shared_ptr<const std::vector<std::uint64_t>> revisions_;
};

}  // namespace vantro::llm
