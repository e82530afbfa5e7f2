#pragma once
// One command invocation from the page: its name, its arguments and the way to answer it, exactly once.

#include <functional>
#include <optional>
#include <string>

#include "vantro/codec/document.hpp"

namespace vantro::desktop {

// ok: `text` is the reply's compact JSON; otherwise the rejection value's compact JSON (an ApiError object
// or a JSON string). May be called on any thread.
using Answer = std::function<void(bool ok, std::string text)>;

struct Invocation {
  std::string command;
  // The arguments object; absent when the page sent raw bytes instead of JSON.
  std::optional<codec::JsonDocument> payload;
  Answer answer;
};

// The rejection value of a local failure: the text as a JSON string.
std::string json_string(std::string_view text);

}  // namespace vantro::desktop
