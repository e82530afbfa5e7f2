// The managed resources service: validation, vault-held secrets, fingerprints and the tools' view.
#include "vantro/engine/resource_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "resources/resource_rules.hpp"
#include "resources/writers_lock.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {
namespace {

using codec::JsonDocument;
using database::ManagedConnection;
using resources::ProviderRules;
using tool_api::ToolError;
using transcript::ApiError;

ApiError invalid(std::string_view code, std::string text) { return ApiError::invalid_argument(code, std::move(text)); }
ApiError config_invalid(std::string text) { return invalid("resource_config_invalid", std::move(text)); }
ApiError store_failed(const store::StoreError& e) {
  return ApiError::internal("resource store failed: " + e.message());
}

bool is_secret_key(std::string_view key) {
  const std::string lower = common::ascii_lower(key);
  for (std::string_view s : {"token", "secret", "password", "secret_key", "private_key", "client_secret"}) {
    if (lower == s) return true;
  }
  return false;
}

bool contains(const std::vector<std::string_view>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

std::expected<void, ApiError> check_config(const ProviderRules& rules, const JsonDocument& config) {
  const std::string_view p = rules.provider;
  if (!config.is_object()) return std::unexpected(config_invalid("Resource config must be a JSON object."));
  for (const auto& member : config.as_object()) {
    if (is_secret_key(member.first.view())) {
      return std::unexpected(invalid("resource_config_contains_secret",
                                     fmt::format("{} is secret material and must use the write-only secret field.",
                                                 common::quote_escaped(member.first.view()))));
    }
  }
  for (std::string_view key : rules.required_strings) {
    const JsonDocument* v = config.find(key);
    if (!v || !v->is_string() || common::is_unicode_blank(v->as_string())) {
      return std::unexpected(
          config_invalid(fmt::format("{} requires a non-empty string field {}.", p, common::quote_escaped(key))));
    }
  }
  for (std::string_view key : rules.optional_strings) {
    const JsonDocument* v = config.find(key);
    if (v && !v->is_string()) {
      return std::unexpected(
          config_invalid(fmt::format("{} field {} must be a string.", p, common::quote_escaped(key))));
    }
  }
  if (const JsonDocument* endpoint = config.find("endpoint");
      endpoint && endpoint->is_string() && endpoint->as_string().find_first_of("@?#") != std::string_view::npos) {
    return std::unexpected(invalid("resource_config_contains_secret",
                                   "Custom endpoints must be base URLs without user-info, query parameters, or "
                                   "fragments."));
  }
  for (std::string_view key : rules.required_integers) {
    const JsonDocument* v = config.find(key);
    if (!v || !v->is_unsigned()) {
      return std::unexpected(
          config_invalid(fmt::format("{} requires a non-negative integer field {}.", p, common::quote_escaped(key))));
    }
    // A port or database index out of range would only fail later, when a tool reads the profile.
    if (std::uint64_t max = resources::integer_field_max(p, key); v->as_unsigned() > max) {
      return std::unexpected(
          config_invalid(fmt::format("{} field {} must be at most {}.", p, common::quote_escaped(key), max)));
    }
  }
  for (std::string_view key : rules.optional_booleans) {
    const JsonDocument* v = config.find(key);
    if (v && !v->is_bool()) {
      return std::unexpected(
          config_invalid(fmt::format("{} field {} must be a boolean.", p, common::quote_escaped(key))));
    }
  }
  for (const auto& member : config.as_object()) {
    std::string_view key = member.first.view();
    if (!contains(rules.required_strings, key) && !contains(rules.optional_strings, key) &&
        !contains(rules.required_integers, key) && !contains(rules.optional_booleans, key)) {
      return std::unexpected(
          config_invalid(fmt::format("{} is not a supported {} configuration field.", common::quote_escaped(key), p)));
    }
  }
  return {};
}

std::expected<const ProviderRules*, ApiError> check_request(const ManagedResourceUpsertReq& r, std::string_view label,
                                                            std::string_view provider) {
  std::size_t chars = common::char_count(label);
  if (chars < 1 || chars > 100) {
    return std::unexpected(invalid("resource_label_invalid", "Resource label must contain 1\u2013100 characters."));
  }
  const ProviderRules* rules = nullptr;
  for (const ProviderRules& candidate : resources::providers_of(r.kind)) {
    if (candidate.provider == provider) rules = &candidate;
  }
  if (!rules) {
    return std::unexpected(invalid(
        "resource_provider_invalid",
        fmt::format("Unsupported {} provider {}.", resources::kind_display(r.kind), common::quote_escaped(provider))));
  }
  if (auto ok = check_config(*rules, r.config); !ok) return std::unexpected(std::move(ok.error()));
  if (r.workspace_ids.empty()) {
    return std::unexpected(
        invalid("resource_workspace_required", "Choose at least one workspace that may discover this resource."));
  }
  std::set<common::WorkspaceId> seen(r.workspace_ids.begin(), r.workspace_ids.end());
  if (seen.size() != r.workspace_ids.size()) {
    return std::unexpected(invalid("resource_workspace_duplicate", "Each authorized workspace may appear only once."));
  }
  for (const std::string& capability : r.capabilities) {
    if (!contains(resources::capabilities_of(r.kind), capability)) {
      return std::unexpected(invalid("resource_capability_invalid",
                                     fmt::format("{} is not supported for {}.", common::quote_escaped(capability),
                                                 resources::kind_display(r.kind))));
    }
  }
  return rules;
}

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& text) {
  if (!text || common::is_unicode_blank(*text)) return std::nullopt;
  return std::string(common::trim_unicode_white_space(*text));
}

// A portable environment variable name: [A-Za-z_][A-Za-z0-9_]*.
bool is_env_name(std::string_view name) {
  constexpr std::string_view kStart = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
  constexpr std::string_view kRest = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789";
  return !name.empty() && kStart.find(name.front()) != std::string_view::npos &&
         name.find_first_not_of(kRest) == std::string_view::npos;
}

std::expected<std::string, ApiError> check_env_reference(const std::string& text) {
  auto parsed = credential::CredentialRef::parse(text);
  if (!parsed) return std::unexpected(invalid("resource_credential_ref_invalid", parsed.error().message()));
  if (parsed->source == credential::CredentialSource::Keyring) {
    return std::unexpected(invalid("resource_credential_ref_invalid",
                                   "Use env:NAME here; keychain secrets must use the write-only secret field."));
  }
  if (!is_env_name(parsed->name)) {
    return std::unexpected(
        invalid("resource_credential_ref_invalid", "Environment variable names must match [A-Za-z_][A-Za-z0-9_]*."));
  }
  return text;
}

JsonDocument parsed_config(const std::string& text) {
  auto doc = codec::parse_json(text);
  return doc ? std::move(*doc) : JsonDocument::object();
}

// A resource's secret lives in one of two vault entries of its own. A new secret goes into the entry the
// stored row does not name, so that the row's commit alone switches from the old secret to the new one:
// a crash on either side of it leaves settings and secret that belong together.
std::array<std::string, 2> own_entries(const common::ResourceId& id) {
  const std::string primary = "resource-" + id.to_string();
  return {primary, primary + ".alt"};
}

std::string keyring_ref(std::string_view entry) { return "keyring:" + std::string(entry); }

// The resource's own entry that `ref` names, if it names one.
std::optional<std::string> own_entry_named(const std::optional<std::string>& ref,
                                           const std::array<std::string, 2>& entries) {
  for (const std::string& entry : entries) {
    if (ref == keyring_ref(entry)) return entry;
  }
  return std::nullopt;
}

}  // namespace

std::string resource_fingerprint(ManagedResourceKind kind, std::string_view provider,
                                 ManagedResourceEnvironment environment, const JsonDocument& config) {
  std::string text = fmt::format(
      "[{},{},{},{}]", codec::to_json(JsonDocument(common::kManagedResourceKindTexts[static_cast<std::size_t>(kind)])),
      codec::to_json(JsonDocument(provider)),
      codec::to_json(JsonDocument(common::kManagedResourceEnvironmentTexts[static_cast<std::size_t>(environment)])),
      codec::to_json(config));
  return common::sha256_hex(text);
}

ResourceService::ResourceService(std::shared_ptr<const state::StateDb> db,
                                 std::shared_ptr<const credential::CredentialStore> credentials,
                                 std::filesystem::path writers_lock)
    : db_(std::move(db)), credentials_(std::move(credentials)), writers_lock_(std::move(writers_lock)) {}

namespace {

ManagedResource summary(const store::ManagedResourceRow& row, const credential::CredentialStore& credentials) {
  bool present = row.credential_ref && credentials.resolve(*row.credential_ref).has_value();
  return {row.resource_id,  row.label,         row.kind,
          row.provider,     row.environment,   parsed_config(row.config),
          row.capabilities, row.workspace_ids, row.enabled,
          present,          row.fingerprint,   store::format_rfc3339(row.updated_at)};
}

ManagedConnection connection_view(const store::ManagedResourceRow& row, const credential::CredentialStore* resolver) {
  ManagedConnection c;
  c.resource_id = row.resource_id;
  c.label = row.label;
  c.kind = row.kind;
  c.provider = row.provider;
  c.environment = row.environment;
  c.config = parsed_config(row.config);
  c.capabilities = row.capabilities;
  c.fingerprint = row.fingerprint;
  c.enabled = row.enabled;
  c.credential_configured = row.credential_ref.has_value();
  if (resolver && row.enabled && row.environment != ManagedResourceEnvironment::production && row.credential_ref) {
    c.secret = resolver->resolve(*row.credential_ref);
  }
  return c;
}

ApiError lock_failed(const std::string& detail) {
  return ApiError::internal("managed resources lock failed: " + detail);
}

ToolError tool_store_failed(const store::StoreError& e) {
  return ToolError::failed("managed resource store failed: " + e.message());
}

}  // namespace

std::expected<std::vector<ManagedResource>, ApiError> ResourceService::managed_resource_list(
    const ManagedResourceListReq& request) const {
  auto rows = db_->resource_list(request.workspace_id, request.kind);
  if (!rows) return std::unexpected(store_failed(rows.error()));
  std::vector<ManagedResource> out;
  for (const auto& row : *rows) out.push_back(summary(row, *credentials_));
  return out;
}

std::expected<ManagedResource, ApiError> ResourceService::managed_resource_upsert(
    const ManagedResourceUpsertReq& request) const {
  const std::string label(common::trim_unicode_white_space(request.label));
  const std::string provider(common::trim_unicode_white_space(request.provider));
  auto rules = check_request(request, label, provider);
  if (!rules) return std::unexpected(std::move(rules.error()));
  // The store's binding would otherwise fail deep in the write, as an internal error.
  for (const common::WorkspaceId& workspace : request.workspace_ids) {
    auto found = db_->workspace_find(workspace);
    if (!found) return std::unexpected(store_failed(found.error()));
    if (!*found) {
      return std::unexpected(
          invalid("resource_workspace_unknown",
                  fmt::format("Workspace {} does not exist; choose an existing workspace.", workspace.to_string())));
    }
  }
  const common::ResourceId id = request.resource_id.value_or(common::ResourceId::generate());
  const auto entries = own_entries(id);

  std::lock_guard lock(write_mutex_);
  // Held to the end: another engine's change between this row write and the cleanup below would have its
  // new secret removed as this one's leftover.
  auto held = resources::lock_writers(writers_lock_);
  if (!held) return std::unexpected(lock_failed(held.error()));
  auto existing = db_->resource_find(id);
  if (!existing) return std::unexpected(store_failed(existing.error()));
  const std::optional<std::string> previous_ref = *existing ? (*existing)->credential_ref : std::nullopt;
  const std::optional<std::string> previous_entry = own_entry_named(previous_ref, entries);

  const auto secret = trimmed_nonempty(request.secret);
  const auto reference = trimmed_nonempty(request.credential_ref);
  std::optional<std::string> new_ref = previous_ref;
  std::optional<std::string> written_entry;
  if (secret && reference) {
    return std::unexpected(invalid("resource_credential_ambiguous",
                                   "Submit either a secret or an environment credential reference, not both."));
  }
  if (reference) {
    auto checked = check_env_reference(*reference);
    if (!checked) return std::unexpected(std::move(checked.error()));
    new_ref = *checked;
  }
  if (secret) {
    // Never the entry the stored row uses: until the row is written, that one still serves the old settings.
    const std::string& entry = previous_entry == entries[0] ? entries[1] : entries[0];
    if (auto set = credentials_->set(entry, *secret); !set) {
      return std::unexpected(invalid("resource_credential_store_failed", set.error().message()));
    }
    written_entry = entry;
    new_ref = keyring_ref(entry);
  }

  std::vector<std::string> capabilities = request.capabilities;
  std::sort(capabilities.begin(), capabilities.end());
  capabilities.erase(std::unique(capabilities.begin(), capabilities.end()), capabilities.end());
  store::NewManagedResource row{id,
                                label,
                                request.kind,
                                provider,
                                request.environment,
                                codec::to_json(request.config),
                                std::move(capabilities),
                                new_ref,
                                request.enabled,
                                resource_fingerprint(request.kind, provider, request.environment, request.config),
                                request.workspace_ids};
  auto stored = db_->resource_upsert(std::move(row));
  if (!stored) {
    // No row names the new entry; the old one was never touched.
    if (written_entry) (void)credentials_->remove(*written_entry);
    return std::unexpected(store_failed(stored.error()));
  }
  // The entry the row no longer names goes now, and with it any left behind by a crash before a commit.
  // The upsert has taken effect: a vault that cannot clear the old entry is logged, not reported as a
  // failure the client would retry; deleting the resource clears both of its entries.
  if (previous_entry || written_entry) {
    for (const std::string& entry : entries) {
      if (stored->credential_ref == keyring_ref(entry)) continue;
      if (auto removed = credentials_->remove(entry); !removed) {
        telemetry::log(telemetry::Level::warn, kEngineLogTarget, "cannot remove a resource's unused secret",
                       {{"resource_id", id.to_string()}, {"error", removed.error().message()}});
      }
    }
  }
  return summary(*stored, *credentials_);
}

std::expected<void, ApiError> ResourceService::managed_resource_delete(const ManagedResourceDeleteReq& request) const {
  std::lock_guard lock(write_mutex_);
  auto held = resources::lock_writers(writers_lock_);
  if (!held) return std::unexpected(lock_failed(held.error()));
  auto found = db_->resource_find(request.resource_id);
  if (!found) return std::unexpected(store_failed(found.error()));
  if (!*found) return std::unexpected(ApiError::not_found("managed_resource", request.resource_id.to_string()));
  // The row goes first: a failure or a crash after it leaves at worst a secret no row names, never a
  // resource whose secret is gone. Both entries go, whatever the row named: a crash after a switch to an
  // environment reference leaves the old secret behind. A vault that cannot clear an entry the resource
  // did not use is no failure of the delete.
  auto deleted = db_->resource_delete(request.resource_id);
  if (!deleted) return std::unexpected(store_failed(deleted.error()));
  const auto entries = own_entries(request.resource_id);
  const auto used = own_entry_named((*found)->credential_ref, entries);
  std::optional<std::string> kept;
  for (const std::string& entry : entries) {
    if (auto removed = credentials_->remove(entry); !removed && used == entry) kept = removed.error().message();
  }
  if (kept) {
    return std::unexpected(
        invalid("resource_credential_delete_failed",
                "the resource was deleted, but its secret could not be removed from the vault: " + *kept));
  }
  return {};
}

std::expected<std::vector<ManagedConnection>, ToolError> ResourceService::list_connections(
    const common::SessionId& session, ManagedResourceKind kind) const {
  auto row = db_->session_get(session);
  if (!row) return std::unexpected(tool_store_failed(row.error()));
  auto rows = db_->resource_list(row->workspace_id, kind);
  if (!rows) return std::unexpected(tool_store_failed(rows.error()));
  std::vector<ManagedConnection> out;
  for (const auto& r : *rows) out.push_back(connection_view(r, nullptr));
  return out;
}

std::expected<ManagedConnection, ToolError> ResourceService::connection(const common::SessionId& session,
                                                                        const common::ResourceId& id) const {
  auto row = db_->session_get(session);
  if (!row) return std::unexpected(tool_store_failed(row.error()));
  auto rows = db_->resource_list(row->workspace_id, std::nullopt);
  if (!rows) return std::unexpected(tool_store_failed(rows.error()));
  for (const auto& r : *rows) {
    if (r.resource_id == id) return connection_view(r, credentials_.get());
  }
  return std::unexpected(
      ToolError::failed(fmt::format("managed resource {} is not authorized for this workspace", id.to_string())));
}

}  // namespace vantro::engine
