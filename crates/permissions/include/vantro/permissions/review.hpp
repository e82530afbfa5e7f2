#pragma once
// The model security review: a language model, acting as a classifier, judges whether the user's own
// words in the session authorise a call the rules could not decide.
//
// The review reaches the model through a function of the caller's (`ReviewModelCall`): it sends the
// fixed system prompt and the one user message under the strict answer schema and returns the answer
// text, recording usage on the way. The conversation comes from `ReviewConversation`. Both may block;
// both watch the stop token, which the decision's time limit sets.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/transcript/chat_message.hpp"
#include "vantro/permissions/policy_request.hpp"

namespace vantro::permissions {

namespace review_verdict {
struct Allow {
  std::string reason;
};
struct Block {
  std::string reason;
};
struct Failed {
  std::string message;
};
}  // namespace review_verdict
using ReviewVerdict = std::variant<review_verdict::Allow, review_verdict::Block, review_verdict::Failed>;

class SecurityReviewer {
 public:
  virtual ~SecurityReviewer() = default;
  // Never fails otherwise than with a Failed verdict.
  virtual ReviewVerdict review(const PolicyRequest& request, std::string_view uncertainty,
                               const codec::JsonDocument& proposed_action, std::stop_token stop) = 0;
};

// The fixed system prompt (1,294 characters, no final line feed).
std::string_view review_system_prompt();
// The strict answer schema "classify_result".
codec::JsonDocument review_answer_schema();

// What the model call is given.
struct ReviewCall {
  std::string system_prompt;
  std::string user_text;       // the review message, compact JSON
  codec::JsonDocument schema;  // name "classify_result", strict
  std::string schema_name = "classify_result";
  double temperature = 0;
  std::uint32_t max_tokens = 4096;
  common::SessionId session_id;
  common::TurnId turn_id;
  common::RoundId round_id;  // fresh, time-ordered, for this review
};

// The answer text, or the failure text that follows "review model failed: " and the like
// (the callee gives the whole message, e.g. "review model unavailable: …").
using ReviewModelCall =
    std::function<std::expected<std::string, std::string>(const ReviewCall& call, std::stop_token stop)>;
// The session's model-visible conversation, projected into model messages; a failure text otherwise.
using ReviewConversation =
    std::function<std::expected<std::vector<transcript::ChatMessage>, std::string>(const PolicyRequest& request)>;

// The compact transcript: user texts and tool calls (arguments through `review_args_view`), oldest
// first, with the oldest dropped while the total is over 65,536 bytes and more than one is left.
codec::JsonDocument compact_transcript(const std::vector<transcript::ChatMessage>& messages);

// Reads the model's answer: trimmed, exactly one {"should_block", "reason"} object.
ReviewVerdict read_review_answer(std::string_view text);

class ModelReviewer final : public SecurityReviewer {
 public:
  ModelReviewer(ReviewConversation conversation, ReviewModelCall call);
  ReviewVerdict review(const PolicyRequest& request, std::string_view uncertainty,
                       const codec::JsonDocument& proposed_action, std::stop_token stop) override;

 private:
  ReviewConversation conversation_;
  ReviewModelCall call_;
};

}  // namespace vantro::permissions
