#include "vantro/credential/credential_error.hpp"

#include "vantro/common/escape.hpp"
#include "vantro/common/overloaded.hpp"

namespace vantro::credential {

std::string CredentialError::message() const {
  return std::visit(
      common::Overloaded{
          [](const NotSet& e) { return "credential " + e.reference.fmt() + " is not set"; },
          [](const KeyringEntry& e) {
            return "keyring entry " + common::quote_escaped(e.name) + " failed: " + e.message;
          },
          [](const Storage& e) { return "密钥存储文件操作失败于 " + e.path + ": " + e.message; },
          [](const Crypto& e) { return "密钥加密/解密失败：" + e.detail; },
          [](const MasterKey& e) { return "master key 不可用：" + e.detail; },
          [](const EnvReadOnly& e) {
            return e.variable + " cannot be written from here; set the environment variable in your shell";
          },
          [](const MissingScheme&) {
            return std::string(
                "credential must name its source: env:YOUR_VAR or keyring:<name>; secrets are never read from "
                "configuration files");
          },
          [](const InvalidScheme& e) {
            return "unknown credential scheme " + common::quote_escaped(e.scheme) + "; use env:VAR or keyring:NAME";
          },
          [](const Unsupported& e) {
            return "this credential store does not support " + e.operation + " for " + e.reference;
          },
      },
      value_);
}

}  // namespace vantro::credential
