#include "vantro/config/config_error.hpp"

namespace vantro::config {

ConfigError ConfigError::environment(std::string detail) { return {Kind::Environment, std::move(detail), {}, {}}; }

ConfigError ConfigError::io(std::filesystem::path path, std::error_code code) {
  return {Kind::Io, code.message(), std::move(path), code};
}

ConfigError ConfigError::io(std::filesystem::path path, std::string source) {
  return {Kind::Io, std::move(source), std::move(path), {}};
}

ConfigError ConfigError::parse(std::filesystem::path path, std::string source) {
  return {Kind::Parse, std::move(source), std::move(path), {}};
}

ConfigError ConfigError::provider(std::string detail) { return {Kind::Provider, std::move(detail), {}, {}}; }

ConfigError ConfigError::invalid(std::string detail) { return {Kind::Invalid, std::move(detail), {}, {}}; }

ConfigError ConfigError::model_not_found(std::string reference) {
  return {Kind::ModelNotFound, std::move(reference), {}, {}};
}

std::string ConfigError::message() const {
  switch (kind) {
    case Kind::Environment: return "环境问题：" + text;
    case Kind::Io: return "读写 " + path.string() + " 失败：" + text;
    case Kind::Parse: return "解析 " + path.string() + " 失败：" + text;
    case Kind::Provider: return "provider 配置有误：" + text;
    case Kind::Invalid: return "配置无效：" + text;
    case Kind::ModelNotFound: return "找不到模型 " + text;
  }
  return text;
}

}  // namespace vantro::config
