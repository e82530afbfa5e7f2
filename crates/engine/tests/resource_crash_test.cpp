// A managed resource whose settings and secret change together survives the engine being killed between
// the vault write and the row write, or between the row write and the removal of the old secret: a fresh
// service then reads the whole old resource or the whole new one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>

#include "vantro/testing/state_fixture.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/resource_service.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::engine {
namespace {

enum class KillPoint { AfterVaultWrite, BeforeVaultRemove, AfterSecretRemoved, Never };

// The real vault, with the process killed at one of the service's calls into it.
class KillingCredentials final : public credential::CredentialStore {
 public:
  KillingCredentials(std::shared_ptr<credential::CredentialStore> inner, KillPoint point,
                     std::function<void()> before_remove = nullptr)
      : inner_(std::move(inner)), point_(point), before_remove_(std::move(before_remove)) {}

  std::optional<std::string> resolve(std::string_view text) const override { return inner_->resolve(text); }
  bool is_present(const credential::CredentialRef& r) const override { return inner_->is_present(r); }
  std::expected<void, credential::CredentialError> set(std::string_view name, std::string_view secret) const override {
    auto done = inner_->set(name, secret);
    if (point_ == KillPoint::AfterVaultWrite) ::raise(SIGKILL);
    return done;
  }
  std::expected<void, credential::CredentialError> remove(std::string_view name) const override {
    if (point_ == KillPoint::BeforeVaultRemove) ::raise(SIGKILL);
    if (auto hook = std::exchange(before_remove_, nullptr)) hook();
    const bool held = inner_->is_present(credential::CredentialRef::keyring(std::string(name)));
    auto done = inner_->remove(name);
    if (point_ == KillPoint::AfterSecretRemoved && held) ::raise(SIGKILL);
    return done;
  }
  std::optional<credential::AwsCredentials> aws_credentials() const override { return inner_->aws_credentials(); }
  credential::VaultState vault_state() const override { return inner_->vault_state(); }

 private:
  std::shared_ptr<credential::CredentialStore> inner_;
  KillPoint point_;
  mutable std::function<void()> before_remove_;
};

class ResourceCrashTest : public state::test_support::DbTest {
 protected:
  ResourceCrashTest() : ws(workspace()) { fresh_vault(); }
  ~ResourceCrashTest() override { credential::install_secret_vault(std::shared_ptr<credential::SecretVault>()); }

  // A vault object that knows nothing but what the file holds, as after a restart.
  void fresh_vault() const {
    credential::install_secret_vault(std::make_shared<credential::SecretVault>(
        dir.path() / "security" / ".key.enc",
        credential::MasterKeySources{std::string(64, 'a'), nullptr, dir.path() / "security" / ".master"}));
  }

  // Services over one state folder share its writers' lock, as engines in two processes do.
  ResourceService service_over(const state::StateDb& handle,
                               std::shared_ptr<const credential::CredentialStore> store) const {
    return ResourceService(std::shared_ptr<const state::StateDb>(&handle, [](const state::StateDb*) {}),
                           std::move(store), dir.path() / "managed-resources.lock");
  }

  // How many of the resource's own vault entries hold a secret, each checked to be `secret`.
  int entries_holding(const common::ResourceId& id, const std::string& secret) const {
    const std::string primary = "resource-" + id.to_string();
    int held = 0;
    for (const std::string& entry : {primary, primary + ".alt"}) {
      if (auto found = credential::keyring_get(credential::CredentialRef::keyring(entry))) {
        ++held;
        EXPECT_EQ(*found, secret);
      }
    }
    return held;
  }

  ManagedResourceUpsertReq request(const std::string& host) const {
    ManagedResourceUpsertReq r;
    r.label = "Orders";
    r.provider = "postgresql";
    r.config = must(codec::parse_json(R"({"host":")" + host + R"(","database":"d","user":"u","port":5432})"));
    r.capabilities = {"schema"};
    r.workspace_ids = {ws.workspace_id};
    r.enabled = true;
    return r;
  }

  // Runs `body` in a child process and reports whether it was killed by SIGKILL.
  static bool killed(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  store::WorkspaceRow ws;
};

TEST_F(ResourceCrashTest, AKilledUpsertLeavesTheWholeOldOrTheWholeNewResource) {
  struct Case {
    KillPoint point;
    std::function<void(ManagedResourceUpsertReq&)> credential;
    std::string expected_host;
    std::optional<std::string> expected_secret;
  };
  for (const Case& c : std::vector<Case>{
           {KillPoint::AfterVaultWrite, [](auto& r) { r.secret = "new-secret"; }, "old", "old-secret"},
           {KillPoint::BeforeVaultRemove, [](auto& r) { r.secret = "new-secret"; }, "new", "new-secret"},
           {KillPoint::BeforeVaultRemove, [](auto& r) { r.credential_ref = "env:VANTRO_TEST_UNSET_PASSWORD"; }, "new",
            std::nullopt},
       }) {
    SCOPED_TRACE(c.expected_host + " " + c.expected_secret.value_or("(env)"));
    fresh_vault();
    auto before = request("old");
    before.secret = "old-secret";
    auto created = service_over(db, credential::make_credential_store()).managed_resource_upsert(before);
    ASSERT_TRUE(created) << created.error().message.fallback;
    const common::ResourceId id = created->resource_id;

    ASSERT_TRUE(killed([&] {
      state::StateDb handle = state::test_support::open_db(dir.path(), clock);
      auto change = request("new");
      change.resource_id = id;
      c.credential(change);
      (void)service_over(handle, std::make_shared<KillingCredentials>(credential::make_credential_store(), c.point))
          .managed_resource_upsert(change);
    })) << "the upsert never reached the kill point";

    fresh_vault();
    state::StateDb reopened = state::test_support::open_db(dir.path(), clock);
    const ResourceService restarted = service_over(reopened, credential::make_credential_store());
    auto seen = restarted.connection(session(ws.workspace_id).session_id, id);
    ASSERT_TRUE(seen) << seen.error().message();
    EXPECT_EQ(seen->config.find("host")->as_string(), c.expected_host);
    EXPECT_EQ(seen->secret, c.expected_secret);

    // The next change clears what the crash left in the vault: only the entry in use holds a secret.
    auto after = request("third");
    after.resource_id = id;
    after.secret = "third-secret";
    ASSERT_TRUE(restarted.managed_resource_upsert(after));
    EXPECT_EQ(vantro::testing::must(restarted.connection(session(ws.workspace_id).session_id, id)).secret,
              "third-secret");
    EXPECT_EQ(entries_holding(id, "third-secret"), 1);
    ASSERT_TRUE(restarted.managed_resource_delete({id}));
  }
}

// A crash after the switch to an environment reference leaves the old secret in the vault; deleting the
// resource still clears it.
TEST_F(ResourceCrashTest, DeleteClearsASecretLeftBehindByACrash) {
  auto before = request("old");
  before.secret = "old-secret";
  auto created = service_over(db, credential::make_credential_store()).managed_resource_upsert(before);
  ASSERT_TRUE(created) << created.error().message.fallback;
  const common::ResourceId id = created->resource_id;
  ASSERT_TRUE(killed([&] {
    state::StateDb handle = state::test_support::open_db(dir.path(), clock);
    auto change = request("new");
    change.resource_id = id;
    change.credential_ref = "env:VANTRO_TEST_UNSET_PASSWORD";
    (void)service_over(
        handle, std::make_shared<KillingCredentials>(credential::make_credential_store(), KillPoint::BeforeVaultRemove))
        .managed_resource_upsert(change);
  }));
  fresh_vault();
  state::StateDb reopened = state::test_support::open_db(dir.path(), clock);
  ASSERT_TRUE(service_over(reopened, credential::make_credential_store()).managed_resource_delete({id}));
  fresh_vault();
  EXPECT_EQ(entries_holding(id, "old-secret"), 0);
}

// A delete killed once a secret has left the vault must not leave a resource whose row names a secret
// that is gone: the resource is either whole or gone.
TEST_F(ResourceCrashTest, AKilledDeleteLeavesNoResourceWithoutItsSecret) {
  auto before = request("old");
  before.secret = "old-secret";
  auto created = service_over(db, credential::make_credential_store()).managed_resource_upsert(before);
  ASSERT_TRUE(created) << created.error().message.fallback;
  const common::ResourceId id = created->resource_id;
  ASSERT_TRUE(killed([&] {
    state::StateDb handle = state::test_support::open_db(dir.path(), clock);
    (void)service_over(handle, std::make_shared<KillingCredentials>(credential::make_credential_store(),
                                                                    KillPoint::AfterSecretRemoved))
        .managed_resource_delete({id});
  })) << "the delete never removed the secret";
  fresh_vault();
  state::StateDb reopened = state::test_support::open_db(dir.path(), clock);
  const ResourceService restarted = service_over(reopened, credential::make_credential_store());
  auto listed = restarted.managed_resource_list({ws.workspace_id, std::nullopt});
  ASSERT_TRUE(listed) << listed.error().message.fallback;
  for (const ManagedResource& resource : *listed) {
    EXPECT_EQ(resource.resource_id, id);
    auto seen = restarted.connection(session(ws.workspace_id).session_id, id);
    ASSERT_TRUE(seen) << seen.error().message();
    EXPECT_EQ(seen->secret, "old-secret");
  }
}

// Two engines sharing the state folder change one resource at once: the second one's change, made while
// the first is between its row write and its vault cleanup, must not lose the secret its row names.
TEST_F(ResourceCrashTest, TwoServicesChangingOneResourceKeepSettingsAndSecretTogether) {
  auto before = request("old");
  before.secret = "old-secret";
  auto created = service_over(db, credential::make_credential_store()).managed_resource_upsert(before);
  ASSERT_TRUE(created) << created.error().message.fallback;
  const common::ResourceId id = created->resource_id;

  state::StateDb other_handle = state::test_support::open_db(dir.path(), clock);
  const ResourceService other = service_over(other_handle, credential::make_credential_store());
  std::future<bool> second;
  auto first_change = request("first");
  first_change.resource_id = id;
  first_change.secret = "first-secret";
  const ResourceService first =
      service_over(db, std::make_shared<KillingCredentials>(credential::make_credential_store(), KillPoint::Never, [&] {
                     second = std::async(std::launch::async, [&] {
                       auto change = request("second");
                       change.resource_id = id;
                       change.secret = "second-secret";
                       return other.managed_resource_upsert(change).has_value();
                     });
                     // The other engine gets its chance to finish first; serialized, it waits for this one instead.
                     (void)second.wait_for(std::chrono::seconds(2));
                   }));
  ASSERT_TRUE(first.managed_resource_upsert(first_change));
  ASSERT_TRUE(second.valid());
  EXPECT_TRUE(second.get());

  fresh_vault();
  state::StateDb reopened = state::test_support::open_db(dir.path(), clock);
  auto seen =
      service_over(reopened, credential::make_credential_store()).connection(session(ws.workspace_id).session_id, id);
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ(seen->config.find("host")->as_string(), "second");
  EXPECT_EQ(seen->secret, "second-secret");
  EXPECT_EQ(entries_holding(id, "second-secret"), 1);
}

}  // namespace
}  // namespace vantro::engine
