#include "vantro/store/resource.hpp"

#include <algorithm>
#include <cctype>

#include "detail.hpp"
#include "json_columns.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/clock.hpp"

namespace vantro::store {

using namespace detail;
using common::ResourceId;
using common::WorkspaceId;

namespace {

constexpr const char* kResourceColumns =
    "resource_id, label, kind, provider, environment, config, capabilities, credential_ref, enabled, fingerprint,"
    " updated_at";

// Words of a key: split at punctuation and at lower-to-upper case changes, lower-cased.
std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words(1);
  char prev = 0;
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      if (std::isupper(u) && prev && std::islower(static_cast<unsigned char>(prev)) && !words.back().empty())
        words.emplace_back();
      words.back() += static_cast<char>(std::tolower(u));
    }
    prev = c;
  }
  return words;
}

bool secret_key(std::string_view key) {
  for (const auto& w : key_words(key))
    if (w == "password" || w == "passwd" || w == "secret" || w == "token") return true;
  return false;
}

// "scheme://user:password@host...": userinfo with a colon.
bool url_with_password(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  auto rest = text.substr(scheme_end + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  return authority.substr(0, at).find(':') != std::string_view::npos;
}

std::optional<std::string> find_secret(const codec::JsonDocument& doc, const std::string& path) {
  if (doc.is_string() && url_with_password(doc.as_string())) return "a URL with a password at " + path;
  if (doc.is_array()) {
    for (std::size_t i = 0; i < doc.as_array().size(); ++i)
      if (auto p = find_secret(doc.as_array()[i], path + "[" + std::to_string(i) + "]")) return p;
  }
  if (doc.is_object()) {
    for (const auto& [key, value] : doc.as_object()) {
      const auto here = path + "." + key.str();
      if (secret_key(key) && !value.is_null()) return "a secret under " + here;
      if (auto p = find_secret(value, here)) return p;
    }
  }
  return std::nullopt;
}

template <class E, std::size_t N>
E enum_or_corrupt(const Row& r, int col, const std::array<std::string_view, N>& texts, std::string_view what) {
  auto raw = r.text(col);
  for (std::size_t k = 0; k < N; ++k)
    if (texts[k] == raw) return static_cast<E>(k);
  r.conversion(0, StoreError::corrupt("unknown resource " + std::string(what) + " " + raw).message());
}

ManagedResourceRow read_resource_row(const Row& r) {
  read_json_column(r, 5);
  return ManagedResourceRow{
      .resource_id = r.id_at<ResourceId>(0),
      .label = r.text(1),
      .kind = enum_or_corrupt<ManagedResourceKind>(r, 2, kManagedResourceKindTexts, "kind"),
      .provider = r.text(3),
      .environment = enum_or_corrupt<ManagedResourceEnvironment>(r, 4, kManagedResourceEnvironmentTexts, "environment"),
      .config = r.text(5),
      .capabilities = read_string_list(r, 6),
      .credential_ref = r.opt_text(7),
      .enabled = r.flag(8),
      .fingerprint = r.text(9),
      .updated_at = r.time_at(10),
      .workspace_ids = {},
  };
}

std::vector<WorkspaceId> links_of(sqlite::Connection& conn, const ResourceId& id) {
  Query q(conn,
          "SELECT workspace_id FROM managed_resource_workspace WHERE resource_id = :resource_id"
          " ORDER BY workspace_id");
  q.bind(":resource_id", id.to_string());
  std::vector<WorkspaceId> ids;
  while (q.step()) ids.push_back(Row(q.stmt()).id_at<WorkspaceId>(0));
  return ids;
}

}  // namespace

std::optional<std::string> config_secret_problem(std::string_view config_json) {
  auto doc = codec::parse_json(config_json);
  if (!doc) return std::nullopt;  // not JSON at all: the JSON check reports it
  if (auto where = find_secret(*doc, "config"))
    return "resource config holds " + *where + "; pass secrets through credential_ref";
  return std::nullopt;
}

std::expected<std::vector<ManagedResourceRow>, StoreError> ResourceStore::list(
    const std::optional<WorkspaceId>& workspace, std::optional<ManagedResourceKind> kind) {
  return guard([&] {
    Query q(conn_, std::string("SELECT ") +
                       "r.resource_id, r.label, r.kind, r.provider, r.environment, r.config, r.capabilities,"
                       " r.credential_ref, r.enabled, r.fingerprint, r.updated_at FROM managed_resource r"
                       " WHERE (:workspace_id IS NULL OR EXISTS (SELECT 1 FROM managed_resource_workspace rw"
                       " WHERE rw.resource_id = r.resource_id AND rw.workspace_id = :workspace_id))"
                       " AND (:kind IS NULL OR r.kind = :kind) ORDER BY lower(r.label), r.resource_id");
    std::optional<std::string> ws, k;
    if (workspace) ws = workspace->to_string();
    if (kind) k = std::string(kManagedResourceKindTexts[static_cast<std::size_t>(*kind)]);
    q.bind(":workspace_id", ws).bind(":kind", k);
    std::vector<ManagedResourceRow> rows;
    while (q.step()) rows.push_back(read_resource_row(Row(q.stmt())));
    for (auto& row : rows) row.workspace_ids = links_of(conn_, row.resource_id);
    return rows;
  });
}

std::expected<std::optional<ManagedResourceRow>, StoreError> ResourceStore::find(const ResourceId& id) {
  return guard([&]() -> std::optional<ManagedResourceRow> {
    std::optional<ManagedResourceRow> row;
    {
      Query q(conn_,
              std::string("SELECT ") + kResourceColumns + " FROM managed_resource WHERE resource_id = :resource_id");
      q.bind(":resource_id", id.to_string());
      if (!q.step()) return std::nullopt;
      row = read_resource_row(Row(q.stmt()));
    }
    row->workspace_ids = links_of(conn_, id);
    return row;
  });
}

std::expected<ManagedResourceRow, StoreError> ResourceStore::get(const ResourceId& id) {
  auto found = find(id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(StoreError::not_found("managed_resource", id.to_string()));
  return std::move(**found);
}

std::expected<std::vector<WorkspaceId>, StoreError> ResourceStore::workspaces_of(const ResourceId& id) {
  return guard([&] { return links_of(conn_, id); });
}

std::expected<ManagedResourceRow, StoreError> ResourceStore::upsert(const NewManagedResource& r) {
  auto stored = guard([&] {
    auto config = codec::parse_json(r.config);
    if (!config) raise(StoreError::json(std::move(config.error())));
    if (auto problem = config_secret_problem(r.config)) raise(StoreError::corrupt(*problem));
    auto tx = must(sqlite::Transaction::begin(conn_));
    const auto id = r.resource_id.to_string();
    {
      Query q(conn_,
              "INSERT INTO managed_resource (resource_id, label, kind, provider, environment, config, capabilities,"
              " credential_ref, enabled, fingerprint, updated_at) VALUES (:resource_id, :label, :kind, :provider,"
              " :environment, :config, :capabilities, :credential_ref, :enabled, :fingerprint, :updated_at)"
              " ON CONFLICT(resource_id) DO UPDATE SET label = excluded.label, kind = excluded.kind,"
              " provider = excluded.provider, environment = excluded.environment, config = excluded.config,"
              " capabilities = excluded.capabilities, credential_ref = excluded.credential_ref,"
              " enabled = excluded.enabled, fingerprint = excluded.fingerprint, updated_at = excluded.updated_at");
      q.bind(":resource_id", id)
          .bind(":label", r.label)
          .bind(":kind", kManagedResourceKindTexts[static_cast<std::size_t>(r.kind)])
          .bind(":provider", r.provider)
          .bind(":environment", kManagedResourceEnvironmentTexts[static_cast<std::size_t>(r.environment)])
          .bind(":config", codec::to_json(*config))
          .bind(":capabilities", write_string_list(r.capabilities))
          .bind(":credential_ref", r.credential_ref)
          .bind_flag(":enabled", r.enabled)
          .bind(":fingerprint", r.fingerprint)
          .bind_time(":updated_at", clock_.now());
      q.execute();
    }
    {
      Query q(conn_, "DELETE FROM managed_resource_workspace WHERE resource_id = :resource_id");
      q.bind(":resource_id", id).execute();
    }
    for (const auto& ws : r.workspace_ids) {
      Query q(conn_,
              "INSERT INTO managed_resource_workspace (resource_id, workspace_id)"
              " VALUES (:resource_id, :workspace_id)");
      q.bind(":resource_id", id).bind(":workspace_id", ws.to_string()).execute();
    }
    must(tx.commit());
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return get(r.resource_id);
}

std::expected<bool, StoreError> ResourceStore::remove(const ResourceId& id) {
  return guard([&] {
    Query q(conn_, "DELETE FROM managed_resource WHERE resource_id = :resource_id");
    q.bind(":resource_id", id.to_string());
    return q.execute() != 0;
  });
}

}  // namespace vantro::store
