#include "vantro/store/extension.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace std::chrono;
using namespace vantro::store;
using vantro::codec::JsonDocument;
using vantro::testing::must;

namespace {

class ExtensionTest : public test_support::StoreTest {
 protected:
  ExtensionStore ext{*conn, clock};

  void catalog(const std::string& id, const std::string& name, std::string version = "1.0") {
    ASSERT_TRUE(ext.upsert_catalog_entry({.extension_id = id,
                                          .name = name,
                                          .available_version = std::move(version),
                                          .capabilities = {"python"},
                                          .metadata = JsonDocument::object({{"size", 10}})}));
  }
  ExtensionRow row(const std::string& id) {
    auto r = ext.get(id);
    EXPECT_TRUE(r && r->has_value());
    return r && r->has_value() ? **r : ExtensionRow{};
  }
};

}  // namespace

TEST_F(ExtensionTest, InstallLifecycle) {
  catalog("py", "Python");
  auto fresh = row("py");
  EXPECT_EQ(fresh.install_status, InstallStatus::not_installed);
  EXPECT_FALSE(fresh.enabled);
  EXPECT_EQ(fresh.capabilities, std::vector<std::string>{"python"});
  EXPECT_EQ(fresh.metadata, JsonDocument::object({{"size", 10}}));

  ASSERT_TRUE(ext.mark_downloading("py"));
  ASSERT_TRUE(ext.set_progress("py", 1048576, 5242880));
  EXPECT_EQ(row("py").status_message, "1048576/5242880");
  ASSERT_TRUE(ext.mark_ready("py", "1.0", "https://example.invalid/py.tar", "abc", "/rt/py"));
  ASSERT_TRUE(ext.set_progress("py", 1, 2));  // too late: nothing changes, no error
  auto ready = row("py");
  EXPECT_EQ(ready.install_status, InstallStatus::ready);
  EXPECT_TRUE(ready.enabled);
  EXPECT_EQ(ready.status_message, std::nullopt);
  EXPECT_EQ(ready.install_path, "/rt/py");
  EXPECT_EQ(ready.installed_at, clock.now());

  // A catalogue refresh updates the description fields only.
  clock.advance(seconds{1});
  catalog("py", "Python 3", "2.0");
  auto refreshed = row("py");
  EXPECT_EQ(refreshed.name, "Python 3");
  EXPECT_EQ(refreshed.available_version, "2.0");
  EXPECT_EQ(refreshed.install_status, InstallStatus::ready);
  EXPECT_TRUE(refreshed.enabled);
  EXPECT_EQ(refreshed.installed_version, "1.0");

  ASSERT_TRUE(ext.mark_error("py", "checksum mismatch"));
  EXPECT_EQ(ext.set_enabled("py", true).error().message(),
            "corrupt row: extension py cannot be enabled before its payload is ready");
  EXPECT_TRUE(ext.set_enabled("py", false));
  ASSERT_TRUE(ext.reset("py"));
  auto reset = row("py");
  EXPECT_EQ(reset.install_status, InstallStatus::not_installed);
  EXPECT_EQ(reset.installed_version, std::nullopt);
  EXPECT_EQ(reset.installed_at, std::nullopt);

  ASSERT_TRUE(ext.mark_downloading("py"));
  ASSERT_TRUE(ext.recover_interrupted());
  EXPECT_EQ(row("py").status_message, "The previous download was interrupted; enable it to retry.");
  EXPECT_EQ(row("py").install_status, InstallStatus::error);

  for (auto r : {ext.mark_downloading("nope"), ext.mark_ready("nope", "", "", "", ""), ext.mark_error("nope", ""),
                 ext.reset("nope"), ext.set_enabled("nope", true)})
    EXPECT_EQ(r.error().message(), "no such extension: nope");
}

TEST_F(ExtensionTest, ListOrderAndBadRows) {
  catalog("b", "Beta");
  catalog("a2", "alpha");
  catalog("a1", "alpha");
  std::vector<std::string> ids;
  auto rows = ext.list();
  ASSERT_TRUE(rows);
  for (const auto& r : *rows) ids.push_back(r.extension_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a2", "b"}));

  sql("PRAGMA ignore_check_constraints = ON; UPDATE extension SET install_status = 'installing' WHERE extension_id = "
      "'b'");
  auto bad = ext.list();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<StoreError::Sqlite>());
  EXPECT_TRUE(bad.error().message().ends_with("corrupt row: unknown extension install status installing"))
      << bad.error().message();
  sql("UPDATE extension SET install_status = 'ready', metadata = '{' WHERE extension_id = 'b'");
  EXPECT_TRUE(ext.get("b").error().is<StoreError::Sqlite>());
}

TEST_F(ExtensionTest, GroupsReplaceTheirMembers) {
  catalog("a", "A");
  catalog("b", "B");
  GroupDefinition g{.group_id = "data", .name = "Data", .members = {{"b", true, 2}, {"a", false, 1}}};
  ASSERT_TRUE(ext.upsert_group(g));
  auto listed = ext.get_group("data");
  ASSERT_TRUE(listed && listed->has_value());
  ASSERT_EQ((*listed)->members.size(), 2u);
  EXPECT_EQ((*listed)->members[0].extension_id, "a");
  EXPECT_FALSE((*listed)->members[0].required);
  EXPECT_EQ((*listed)->members[1].extension_id, "b");

  EXPECT_EQ(ext.in_enabled_group("a"), false);
  ASSERT_TRUE(ext.group_set_enabled("data", true));
  EXPECT_EQ(ext.in_enabled_group("a"), true);
  ASSERT_TRUE(ext.group_failed("data", "b failed"));
  EXPECT_EQ(ext.group_enabled("data"), false);
  EXPECT_EQ(must(ext.get_group("data")).value().status_message, "b failed");

  g.members = {{"a", true, 0}};
  g.name = "Data tools";
  ASSERT_TRUE(ext.upsert_group(g));
  auto replaced = ext.list_groups();
  ASSERT_TRUE(replaced);
  ASSERT_EQ(replaced->size(), 1u);
  EXPECT_EQ((*replaced)[0].name, "Data tools");
  EXPECT_EQ((*replaced)[0].status_message, "b failed");  // kept by the upsert
  EXPECT_EQ((*replaced)[0].members.size(), 1u);

  // A member naming no extension rolls the whole upsert back.
  g.members = {{"b", true, 0}, {"ghost", true, 1}};
  g.name = "changed";
  EXPECT_TRUE(ext.upsert_group(g).error().is<StoreError::Sqlite>());
  auto kept = must(ext.get_group("data")).value();
  EXPECT_EQ(kept.name, "Data tools");
  ASSERT_EQ(kept.members.size(), 1u);
  EXPECT_EQ(kept.members[0].extension_id, "a");

  EXPECT_EQ(ext.group_set_enabled("nope", true).error().message(), "no such extension_group: nope");
  EXPECT_TRUE(ext.group_failed("nope", "x").error().is<StoreError::NotFound>());
  EXPECT_TRUE(ext.group_enabled("nope").error().is<StoreError::NotFound>());
  EXPECT_EQ(ext.get_group("nope").value(), std::nullopt);
}
