#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vantro::config {

// Every failure of the configuration component.
struct ConfigError {
  enum class Kind { Environment, Io, Parse, Provider, Invalid, ModelNotFound };

  Kind kind = Kind::Invalid;
  // Environment / Provider / Invalid: the detail; ModelNotFound: the reference;
  // Io / Parse: the source error's own text.
  std::string text;
  std::filesystem::path path;  // Io and Parse only
  std::error_code code;        // Io only, when the failure came from the system

  static ConfigError environment(std::string detail);
  static ConfigError io(std::filesystem::path path, std::error_code code);
  static ConfigError io(std::filesystem::path path, std::string source);
  static ConfigError parse(std::filesystem::path path, std::string source);
  static ConfigError provider(std::string detail);
  static ConfigError invalid(std::string detail);
  static ConfigError model_not_found(std::string reference);

  std::string message() const;
};

}  // namespace vantro::config
