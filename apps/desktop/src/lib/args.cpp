// Argument failure texts and the JSON string form of local failures.
#include "args.hpp"

#include "vantro/codec/codec.hpp"

namespace vantro::desktop {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string json_string(std::string_view text) {
  std::string out;
  codec::write_json(out, std::string(text));
  return out;
}

}  // namespace vantro::desktop
