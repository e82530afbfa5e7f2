#pragma once
// The provider of the tests that drive turns on a snapshot of their own: "fake", a chat-completions server on
// loopback.

#include <string>

#include "vantro/engine/config_service.hpp"

namespace vantro::engine::test_support {

// Makes "fake" at `base_url`, with its one model m1 of `tier`, a provider of `snapshot`, and turns the
// providers of the environment off.
inline void use_fake_provider(ConfigSnapshot& snapshot, const std::string& base_url,
                              config::Tier tier = config::Tier::Main) {
  auto& c = snapshot.config;
  c.auto_detect_env = false;
  config::ProviderSettings fake;
  fake.sdk = config::Sdk::OpenAiChat;
  fake.base_url = base_url;
  fake.models["m1"].tier = tier;
  c.providers["fake"] = fake;
}

}  // namespace vantro::engine::test_support
