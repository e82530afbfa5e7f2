#include "vantro/store/resource.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"

using namespace std::chrono;
using namespace vantro::store;
using vantro::common::ResourceId;
using vantro::common::WorkspaceId;
using vantro::testing::must;

namespace {

class ResourceTest : public test_support::StoreTest {
 protected:
  ResourceStore resources{*conn, clock};

  WorkspaceId workspace() {
    const auto id = WorkspaceId::generate();
    sql("INSERT INTO workspaces (workspace_id, name, path, created_at) VALUES ('" + id.to_string() + "', 'n', '/" +
        id.to_string() + "', '2025-01-01 00:00:00+00:00')");
    return id;
  }
  NewManagedResource resource(std::string label, std::vector<WorkspaceId> links = {},
                              ManagedResourceKind kind = ManagedResourceKind::database) {
    return NewManagedResource{.resource_id = ResourceId::generate(),
                              .label = std::move(label),
                              .kind = kind,
                              .provider = "pg",
                              .config = R"({"host": "db", "port": 5432})",
                              .capabilities = {"query"},
                              .credential_ref = "env:PGPASS",
                              .fingerprint = "f",
                              .workspace_ids = std::move(links)};
  }
  ManagedResourceRow upsert(const NewManagedResource& r) {
    auto row = resources.upsert(r);
    EXPECT_TRUE(row) << row.error().message();
    return row.value_or(ManagedResourceRow{});
  }
  std::vector<std::string> labels(std::optional<WorkspaceId> ws, std::optional<ManagedResourceKind> kind) {
    auto rows = must(resources.list(ws, kind));
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label);
    return out;
  }
};

}  // namespace

TEST_F(ResourceTest, UpsertReplacesTheRowAndAllLinks) {
  auto w1 = workspace();
  auto w2 = workspace();
  auto r = resource("Main DB", {w2, w1});
  auto first = upsert(r);
  auto sorted = std::vector{w1, w2};
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.to_string() < b.to_string(); });
  EXPECT_EQ(first.workspace_ids, sorted);
  EXPECT_EQ(first.config, R"({"host":"db","port":5432})");
  EXPECT_EQ(first.credential_ref, "env:PGPASS");

  clock.advance(seconds(1));
  r.workspace_ids = {w2};
  r.credential_ref = std::nullopt;
  auto second = upsert(r);
  EXPECT_EQ(second.workspace_ids, std::vector{w2});
  EXPECT_EQ(second.credential_ref, std::nullopt);
  EXPECT_GT(second.updated_at, first.updated_at);

  r.workspace_ids = {};
  EXPECT_TRUE(upsert(r).workspace_ids.empty());

  // An unknown workspace or a repeated one leaves the stored resource as it was.
  auto before = must(resources.get(r.resource_id));
  for (auto links : {std::vector{w1, WorkspaceId::generate()}, std::vector{w1, w1}}) {
    auto bad = r;
    bad.label = "changed";
    bad.workspace_ids = links;
    EXPECT_FALSE(resources.upsert(bad));
    EXPECT_EQ(must(resources.get(r.resource_id)), before);
  }
}

TEST_F(ResourceTest, ListFiltersAndOrders) {
  auto w1 = workspace();
  auto w2 = workspace();
  upsert(resource("beta", {w1}));
  upsert(resource("Alpha", {w1, w2}, ManagedResourceKind::object_storage));
  upsert(resource("gamma"));
  upsert(resource("ALPHA", {w2}));
  auto all = labels(std::nullopt, std::nullopt);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], "beta");
  EXPECT_EQ(all[3], "gamma");
  EXPECT_EQ(labels(w1, std::nullopt), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(labels(w2, ManagedResourceKind::database), (std::vector<std::string>{"ALPHA"}));
  EXPECT_EQ(labels(std::nullopt, ManagedResourceKind::cloud_account), std::vector<std::string>{});
}

TEST_F(ResourceTest, RemoveTakesTheLinksAlong) {
  auto w = workspace();
  auto row = upsert(resource("db", {w}));
  EXPECT_TRUE(must(resources.remove(row.resource_id)));
  EXPECT_FALSE(must(resources.remove(row.resource_id)));
  auto gone = resources.get(row.resource_id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "no such managed_resource: " + row.resource_id.to_string());
  EXPECT_TRUE(must(resources.workspaces_of(row.resource_id)).empty());
}

TEST_F(ResourceTest, UnknownStoredTextsFailTheRead) {
  auto row = upsert(resource("db"));
  sql("PRAGMA ignore_check_constraints = ON; UPDATE managed_resource SET kind = 'queue'");
  auto read = resources.get(row.resource_id);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("unknown resource kind queue"), std::string::npos) << read.error().message();
  sql("UPDATE managed_resource SET kind = 'database', environment = 'moon'");
  EXPECT_FALSE(resources.list(std::nullopt, std::nullopt));
}

TEST_F(ResourceTest, ConfigsCarryingSecretsAreRefused) {
  struct Case {
    const char* config;
    bool refused;
  };
  const Case cases[] = {
      {R"({"url": "postgres://app:hunter2@db:5432/x"})", true},
      {R"({"hosts": [{"dsn": "mysql://root:pw@h/db"}]})", true},
      {R"({"password": "x"})", true},
      {R"({"db": {"clientSecret": "x"}})", true},
      {R"({"access_token": "x"})", true},
      {R"({"SECRET_KEY": "x"})", true},
      {R"({"url": "postgres://app@db:5432/x?sslmode=require"})", false},
      {R"({"url": "https://db.example/a:b@c"})", false},
      {R"({"max_tokens": 5, "password": null})", false},
      {R"({"bucket": "b", "region": "eu"})", false},
  };
  for (const auto& c : cases) {
    auto r = resource("db");
    r.config = c.config;
    auto stored = resources.upsert(r);
    EXPECT_EQ(!stored, c.refused) << c.config;
    if (!stored) {
      EXPECT_NE(stored.error().message().find("credential_ref"), std::string::npos);
    }
  }
  EXPECT_EQ(labels(std::nullopt, std::nullopt).size(), 4u);
}
