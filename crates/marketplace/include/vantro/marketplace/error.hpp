#pragma once
// The one error of the install code: a validation or limit failure told to the user as is (Message), a
// file-system failure (Io), or a failed request to the Git hosting service (Github).

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace vantro::marketplace {

struct MarketplaceError {
  struct Message {
    std::string text;
  };
  struct Io {
    std::filesystem::path path;
    std::error_code code;
  };
  struct Github {
    std::string text;
  };
  std::variant<Message, Io, Github> value;

  static MarketplaceError message(std::string text) { return {Message{std::move(text)}}; }
  static MarketplaceError io(std::filesystem::path path, std::error_code code) { return {Io{std::move(path), code}}; }
  static MarketplaceError github(std::string text) { return {Github{std::move(text)}}; }

  bool is_message() const { return std::holds_alternative<Message>(value); }
  // The text itself; "filesystem operation failed at <path>: <error>"; "GitHub request failed: <text>".
  std::string display() const;
};

// The failure of a plain message, for `return fail_message("...")`.
inline std::unexpected<MarketplaceError> fail_message(std::string text) {
  return std::unexpected(MarketplaceError::message(std::move(text)));
}

}  // namespace vantro::marketplace
