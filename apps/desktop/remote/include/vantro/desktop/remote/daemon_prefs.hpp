#pragma once
// The daemon section of desktop.yaml: where the remote engine is, how its device token is found or paired,
// and the pins of its certificate.

#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/describe.hpp"

namespace vantro::desktop::remote {

struct DaemonPrefs {
  std::string url;
  std::optional<std::string> credential{};
  std::optional<std::string> pairing_secret{};
  std::vector<std::string> certificate_sha256{};
  std::string device_name = "vantro desktop";
};
constexpr auto describe(codec::tag_t<DaemonPrefs>) {
  using namespace codec;
  using D = DaemonPrefs;
  return record<D>("DaemonPrefs", required("url", &D::url), nullable("credential", &D::credential),
                   nullable("pairing_secret", &D::pairing_secret),
                   defaulted("certificate_sha256", &D::certificate_sha256), defaulted("device_name", &D::device_name))
      .refuse_unknown_keys();
}

}  // namespace vantro::desktop::remote
