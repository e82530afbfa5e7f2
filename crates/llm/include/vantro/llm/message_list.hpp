#pragma once
// The messages of a request. A list taken from a shared, unchanging projection keeps pointing at
// it: a long session's messages are not copied for every model call. Adding a message makes the
// list its own first.

#include <initializer_list>
#include <memory>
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

  const std::vector<transcript::ChatMessage>& items() const { return shared_ ? *shared_ : own_; }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const transcript::ChatMessage& operator[](std::size_t i) const { return items()[i]; }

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
};

}  // namespace vantro::llm
