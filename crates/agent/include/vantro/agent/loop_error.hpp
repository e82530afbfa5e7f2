#pragma once
// The failure of an agent-loop step and its translation into the error envelope. The transcript's
// narrower CoreError converts into it by kind.

#include <optional>
#include <string>
#include <variant>

#include "vantro/codec/error.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/llm/error.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/store/error.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::agent {

struct LoopError {
  struct Store {
    store::StoreError error;
    // The failure's own text when it reached the loop as text only (through the transcript layer).
    std::optional<std::string> text{};
  };
  struct Objects {
    objects::ObjectError error;
  };
  struct Json {
    codec::RecordReadError error;
  };
  struct Llm {
    llm::LlmError error;
  };
  struct Tool {
    tool_api::ToolError error;
  };
  // Stored transcript data that cannot be used as its kind requires.
  struct ContextCorrupt {
    std::string text;
  };
  // An entry or part the caller must not hand in.
  struct InvalidState {
    std::string text;
  };
  using Variant = std::variant<Store, Objects, Json, Llm, Tool, ContextCorrupt, InvalidState>;
  Variant value;

  LoopError(store::StoreError e) : value(Store{std::move(e)}) {}                // NOLINT(google-explicit-constructor)
  LoopError(objects::ObjectError e) : value(Objects{std::move(e)}) {}           // NOLINT(google-explicit-constructor)
  LoopError(codec::RecordReadError e) : value(Json{std::move(e)}) {}            // NOLINT(google-explicit-constructor)
  LoopError(llm::LlmError e) : value(Llm{std::move(e)}) {}                      // NOLINT(google-explicit-constructor)
  LoopError(tool_api::ToolError e) : value(Tool{std::move(e)}) {}               // NOLINT(google-explicit-constructor)
  LoopError(transcript::CoreError e) : value(from_transcript(std::move(e))) {}  // NOLINT(google-explicit-constructor)
  static LoopError context_corrupt(std::string text) { return LoopError(ContextCorrupt{std::move(text)}); }
  static LoopError invalid_state(std::string text) { return LoopError(InvalidState{std::move(text)}); }

  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  // Store, object and tool errors as their own text; JSON errors with " at line L column C" when they
  // have a position; "Kind: message" for a provider failure; "corrupt history: " before a corrupt text.
  std::string message() const;

 private:
  explicit LoopError(Variant v) : value(std::move(v)) {}
  static Variant from_transcript(transcript::CoreError e);
};

// The envelope of a loop failure, free of side effects. Store, object and JSON failures become the
// internal envelope with a fresh incident id; the cause text never reaches the serialized form.
transcript::ApiError api_error_from(const LoopError& error);

}  // namespace vantro::agent
