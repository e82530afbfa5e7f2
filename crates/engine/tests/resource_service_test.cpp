// The managed resources service over a real state.db and an in-memory credential store.
#include "vantro/engine/resource_service.hpp"

#include <gtest/gtest.h>

#include <map>

#include "vantro/testing/state_fixture.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::engine {
namespace {

class MemoryCredentials final : public credential::CredentialStore {
 public:
  mutable std::map<std::string, std::string> vault;
  std::map<std::string, std::string> env;

  std::optional<std::string> resolve(std::string_view text) const override {
    auto ref = credential::CredentialRef::parse(text);
    if (!ref) return std::nullopt;
    const auto& table = ref->source == credential::CredentialSource::Env ? env : vault;
    auto it = table.find(ref->name);
    return it == table.end() ? std::nullopt : std::optional(it->second);
  }
  bool is_present(const credential::CredentialRef& r) const override { return resolve(r.fmt()).has_value(); }
  std::expected<void, credential::CredentialError> set(std::string_view name, std::string_view secret) const override {
    vault[std::string(name)] = std::string(secret);
    return {};
  }
  std::expected<void, credential::CredentialError> remove(std::string_view name) const override {
    if (fail_remove)
      return std::unexpected(
          credential::CredentialError(credential::CredentialError::KeyringEntry{std::string(name), "locked"}));
    vault.erase(std::string(name));
    return {};
  }
  bool fail_remove = false;
  std::optional<credential::AwsCredentials> aws_credentials() const override { return std::nullopt; }
  credential::VaultState vault_state() const override { return {}; }
};

class ResourceServiceTest : public state::test_support::DbTest {
 protected:
  ResourceServiceTest()
      : shared_db(std::shared_ptr<const state::StateDb>(&db, [](const state::StateDb*) {})),
        credentials(std::make_shared<MemoryCredentials>()),
        service(shared_db, credentials),
        ws(workspace()) {}

  ManagedResourceUpsertReq postgres(std::string config = R"({"host":"h","database":"d","user":"u","port":5432})") {
    ManagedResourceUpsertReq r;
    r.label = "  Main DB  ";
    r.provider = " postgresql ";
    r.config = must(codec::parse_json(config));
    r.capabilities = {"schema", "sample", "schema"};
    r.workspace_ids = {ws.workspace_id};
    r.enabled = true;
    return r;
  }

  std::string error_of(const ManagedResourceUpsertReq& r) {
    auto out = service.managed_resource_upsert(r);
    return out ? "(stored)" : out.error().code + ": " + out.error().message.fallback;
  }

  std::shared_ptr<const state::StateDb> shared_db;
  std::shared_ptr<MemoryCredentials> credentials;
  ResourceService service;
  store::WorkspaceRow ws;
};

TEST_F(ResourceServiceTest, ValidationRefusesBadRequestsBeforeAnythingIsWritten) {
  const auto unknown_workspace = common::WorkspaceId::generate();
  struct Case {
    std::function<void(ManagedResourceUpsertReq&)> change;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {[](auto& r) { r.label = std::string(101, 'a'); },
            "resource_label_invalid: Resource label must contain 1\u2013100 characters."},
           {[](auto& r) { r.provider = "PostgreSQL"; },
            "resource_provider_invalid: Unsupported Database provider \"PostgreSQL\"."},
           {[](auto& r) { r.config = must(codec::parse_json(R"({"PassWord":"x"})")); },
            "resource_config_contains_secret: \"PassWord\" is secret material and must use the write-only secret "
            "field."},
           {[](auto& r) {
              r.config = must(codec::parse_json(R"({"host":"h","database":"d","user":"u","port":5432.5})"));
            },
            "resource_config_invalid: postgresql requires a non-negative integer field \"port\"."},
           {[](auto& r) {
              r.config = must(codec::parse_json(R"({"host":"h","database":"d","user":"u","port":70000})"));
            },
            "resource_config_invalid: postgresql field \"port\" must be at most 65535."},
           {[](auto& r) {
              r.config = must(codec::parse_json(R"({"host":"h","database":"d","user":"u","port":1,"x":1})"));
            },
            "resource_config_invalid: \"x\" is not a supported postgresql configuration field."},
           {[](auto& r) { r.workspace_ids.push_back(r.workspace_ids[0]); },
            "resource_workspace_duplicate: Each authorized workspace may appear only once."},
           {[&](auto& r) {
              r.workspace_ids.push_back(unknown_workspace);
              r.secret = "s";
            },
            "resource_workspace_unknown: Workspace " + unknown_workspace.to_string() +
                " does not exist; choose an existing workspace."},
           {[](auto& r) { r.capabilities = {"read"}; },
            "resource_capability_invalid: \"read\" is not supported for Database."},
           {[](auto& r) {
              r.secret = "s";
              r.credential_ref = "env:X";
            },
            "resource_credential_ambiguous: Submit either a secret or an environment credential reference, not both."},
           {[](auto& r) { r.credential_ref = "keyring:x"; },
            "resource_credential_ref_invalid: Use env:NAME here; keychain secrets must use the write-only secret "
            "field."},
           {[](auto& r) { r.credential_ref = "env:1X"; },
            "resource_credential_ref_invalid: Environment variable names must match [A-Za-z_][A-Za-z0-9_]*."},
       }) {
    auto request = postgres();
    c.change(request);
    EXPECT_EQ(error_of(request), c.expected);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM managed_resource"), 0);
  EXPECT_TRUE(credentials->vault.empty());
}

TEST_F(ResourceServiceTest, SecretsLiveInTheVaultAndOnlyTheToolsGetThem) {
  auto request = postgres();
  request.secret = "  hunter2  ";
  auto stored = service.managed_resource_upsert(request);
  ASSERT_TRUE(stored) << stored.error().message.fallback;
  const std::string entry = "resource-" + stored->resource_id.to_string();
  EXPECT_EQ(credentials->vault.at(entry), "hunter2");
  EXPECT_TRUE(stored->credential_present);
  EXPECT_EQ(stored->label, "Main DB");
  EXPECT_EQ(stored->capabilities, (std::vector<std::string>{"sample", "schema"}));
  EXPECT_EQ(stored->fingerprint, resource_fingerprint(ManagedResourceKind::database, "postgresql",
                                                      ManagedResourceEnvironment::development, request.config));
  EXPECT_EQ(codec::write_json(*stored).find("hunter2"), std::string::npos);

  auto session_row = session(ws.workspace_id);
  auto listed = service.list_connections(session_row.session_id, ManagedResourceKind::database);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE((*listed)[0].secret);
  auto used = service.connection(session_row.session_id, stored->resource_id);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->secret, "hunter2");

  // Production: the secret is never resolved for a tool.
  request.resource_id = stored->resource_id;
  request.secret.reset();
  request.environment = ManagedResourceEnvironment::production;
  ASSERT_TRUE(service.managed_resource_upsert(request));
  EXPECT_FALSE(must(service.connection(session_row.session_id, stored->resource_id)).secret);

  // Moving to an environment reference removes the resource's vault entry.
  request.credential_ref = "env:PGPASS";
  auto moved = service.managed_resource_upsert(request);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(credentials->vault.contains(entry));
  EXPECT_FALSE(moved->credential_present);

  auto other_session = session(workspace("other").workspace_id);
  auto foreign = service.connection(other_session.session_id, stored->resource_id);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            "managed resource " + stored->resource_id.to_string() + " is not authorized for this workspace");

  ASSERT_TRUE(service.managed_resource_delete({stored->resource_id}));
  auto again = service.managed_resource_delete({stored->resource_id});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "managed_resource_not_found");
}

TEST_F(ResourceServiceTest, AnUpsertThatTookEffectSucceedsWhenTheOldSecretCannotBeRemoved) {
  auto request = postgres();
  request.secret = "old";
  auto stored = service.managed_resource_upsert(request);
  ASSERT_TRUE(stored) << stored.error().message.fallback;
  request.resource_id = stored->resource_id;
  request.secret.reset();
  request.credential_ref = "env:PGPASS";
  credentials->fail_remove = true;
  // The client must not see a failure and retry: the row already names the new reference.
  auto moved = service.managed_resource_upsert(request);
  ASSERT_TRUE(moved) << moved.error().message.fallback;
  EXPECT_FALSE(moved->credential_present);
  EXPECT_TRUE(credentials->vault.contains("resource-" + stored->resource_id.to_string()));
  credentials->fail_remove = false;
  ASSERT_TRUE(service.managed_resource_delete({stored->resource_id}));
  EXPECT_FALSE(credentials->vault.contains("resource-" + stored->resource_id.to_string()));
}

TEST_F(ResourceServiceTest, AFailedRowWriteKeepsTheOldSecretAndLeavesNoNewOne) {
  auto request = postgres();
  request.secret = "old";
  auto stored = service.managed_resource_upsert(request);
  ASSERT_TRUE(stored) << stored.error().message.fallback;
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON managed_resource BEGIN SELECT RAISE(ABORT, 'refused'); END");
  request.resource_id = stored->resource_id;
  request.secret = "new";
  auto failed = service.managed_resource_upsert(request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "internal_unexpected");
  EXPECT_EQ(credentials->vault,
            (std::map<std::string, std::string>{{"resource-" + stored->resource_id.to_string(), "old"}}));
  auto used = service.connection(session(ws.workspace_id).session_id, stored->resource_id);
  ASSERT_TRUE(used) << used.error().message();
  EXPECT_EQ(used->secret, "old");
}

}  // namespace
}  // namespace vantro::engine
