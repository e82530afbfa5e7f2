#pragma once
// Requests and replies of the managed-resource operations of the engine interface. A reply never carries
// the secret nor the text of its credential reference, only whether one is present.

#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/common/resource_kind.hpp"

namespace vantro::engine::api {

using common::ManagedResourceEnvironment;
using common::ManagedResourceKind;

struct ManagedResourceUpsertReq {
  std::optional<common::ResourceId> resource_id;
  std::string label;
  ManagedResourceKind kind = ManagedResourceKind::database;
  std::string provider;
  ManagedResourceEnvironment environment = ManagedResourceEnvironment::development;
  codec::JsonDocument config;
  std::vector<std::string> capabilities;
  std::vector<common::WorkspaceId> workspace_ids;
  bool enabled = false;
  std::optional<std::string> secret;  // write-only
  std::optional<std::string> credential_ref;
};
constexpr auto describe(codec::tag_t<ManagedResourceUpsertReq>) {
  using namespace codec;
  using R = ManagedResourceUpsertReq;
  return record<R>("ManagedResourceUpsertReq", nullable("resource_id", &R::resource_id), required("label", &R::label),
                   required("kind", &R::kind), required("provider", &R::provider),
                   required("environment", &R::environment), required("config", &R::config),
                   required("capabilities", &R::capabilities), required("workspace_ids", &R::workspace_ids),
                   required("enabled", &R::enabled), nullable("secret", &R::secret),
                   nullable("credential_ref", &R::credential_ref));
}

struct ManagedResourceListReq {
  std::optional<common::WorkspaceId> workspace_id;
  std::optional<ManagedResourceKind> kind;
};
constexpr auto describe(codec::tag_t<ManagedResourceListReq>) {
  using namespace codec;
  using R = ManagedResourceListReq;
  return record<R>("ManagedResourceListReq", nullable("workspace_id", &R::workspace_id), nullable("kind", &R::kind));
}

struct ManagedResourceDeleteReq {
  common::ResourceId resource_id;
};
constexpr auto describe(codec::tag_t<ManagedResourceDeleteReq>) {
  using R = ManagedResourceDeleteReq;
  return codec::record<R>("ManagedResourceDeleteReq", codec::required("resource_id", &R::resource_id));
}

// What list and upsert return: never the secret nor the reference text.
struct ManagedResource {
  common::ResourceId resource_id;
  std::string label;
  ManagedResourceKind kind = ManagedResourceKind::database;
  std::string provider;
  ManagedResourceEnvironment environment = ManagedResourceEnvironment::development;
  codec::JsonDocument config;
  std::vector<std::string> capabilities;
  std::vector<common::WorkspaceId> workspace_ids;
  bool enabled = false;
  bool credential_present = false;
  std::string fingerprint;
  std::string updated_at;
};
constexpr auto describe(codec::tag_t<ManagedResource>) {
  using namespace codec;
  using R = ManagedResource;
  return record<R>("ManagedResource", required("resource_id", &R::resource_id), required("label", &R::label),
                   required("kind", &R::kind), required("provider", &R::provider),
                   required("environment", &R::environment), required("config", &R::config),
                   required("capabilities", &R::capabilities), required("workspace_ids", &R::workspace_ids),
                   required("enabled", &R::enabled), required("credential_present", &R::credential_present),
                   required("fingerprint", &R::fingerprint), required("updated_at", &R::updated_at));
}

}  // namespace vantro::engine::api

// Their codecs are compiled once, in the engine (src/api/, one source per group of headers).
VANTRO_CODEC_DECLARE(vantro::engine::api::ManagedResourceUpsertReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ManagedResourceListReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ManagedResourceDeleteReq);
VANTRO_CODEC_DECLARE(vantro::engine::api::ManagedResource);
