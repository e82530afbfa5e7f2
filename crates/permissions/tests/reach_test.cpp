// How far an allowed call's commands reach: confined unless the person allowed a call whose analysis found an
// effect outside the workspace, on a question that said so; and the `confinement` additions of policy files.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "vantro/common/confinement.hpp"
#include "vantro/permissions/confinement_policy.hpp"

namespace vantro::permissions {
namespace {

using testing::shell;

class AllowingReviewer final : public SecurityReviewer {
 public:
  ReviewVerdict review(const PolicyRequest&, std::string_view, const codec::JsonDocument&, std::stop_token) override {
    return review_verdict::Allow{"fine"};
  }
};

struct Reach {
  std::string kind;
  bool full_access = false;
  bool says_full_access = false;
};

Reach reach_of(const PermissionOutcome& outcome) {
  if (const auto* allow = std::get_if<outcome::Allow>(&outcome)) return {"allow", allow->full_access, false};
  if (const auto* ask = std::get_if<outcome::Ask>(&outcome)) {
    const auto& caveats = std::get<transcript::interaction_body::Permission>(ask->body).caveats;
    const bool says = std::ranges::find(caveats, std::string(kFullAccessCaveat)) != caveats.end();
    return {"ask", ask->full_access, says};
  }
  return {"other"};
}

TEST(Reach, OnlyAQuestionAboutAnOutsideEffectOffersFullAccess) {
  testing::PolicyHome h;
  struct Case {
    std::string command;
    bool reviewer;
    Reach expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           // The default's own allows, and a review's, run confined.
           {"ls -la", false, {"allow", false, false}},
           {"rm ~/a.txt", true, {"allow", false, false}},
           // Outside effects: the question says so, and its allow runs unconfined.
           {"rm ~/a.txt", false, {"ask", true, true}},
           {"echo x > ~/.bashrc", false, {"ask", true, true}},
           {"frobnicate --all", false, {"ask", true, true}},
       }) {
    SCOPED_TRACE(c.command);
    auto o = h.options();
    if (c.reviewer) o.reviewer = std::make_shared<AllowingReviewer>();
    PolicyEvaluator e(std::move(o));
    const Reach r = reach_of(e.decide(h.call("shell", shell(c.command))));
    EXPECT_EQ(r.kind, c.expected.kind);
    EXPECT_EQ(r.full_access, c.expected.full_access);
    EXPECT_EQ(r.says_full_access, c.expected.says_full_access);
  }
  // A question about a write inside the workspace keeps the call confined.
  PolicyEvaluator e(h.options());
  const Reach inside = reach_of(e.decide(h.call("write_file", R"({"path":".vantro/policy.yaml","content":"x"})")));
  EXPECT_EQ(inside.kind, "ask");
  EXPECT_FALSE(inside.full_access);
  EXPECT_FALSE(inside.says_full_access);
}

TEST(Reach, ScriptsAndBuildToolsAskOnlyWhereTheKernelCannotConfine) {
  testing::PolicyHome h;
  std::ofstream(h.workspace / "x.sh") << "echo hi\n";
  PolicyEvaluator e(h.options());
  for (const std::string command : {"bash x.sh", "make"}) {
    SCOPED_TRACE(command);
    const Reach r = reach_of(e.decide(h.call("shell", shell(command))));
    EXPECT_EQ(r.kind, commands_confined() ? "allow" : "ask");
    EXPECT_FALSE(r.full_access);
  }
}

TEST(Reach, PolicyFilesAddConfinementFolders) {
  testing::PolicyHome h;
  std::ofstream(h.dirs.config_dir / "policy.yaml")
      << "policy:\n  version: 1\n  default: ask\nconfinement:\n  writable: [~/.cache/bazel, relative/x]\n"
         "  secrets: [/srv/keys]\n";
  std::filesystem::create_directories(h.workspace / ".vantro");
  // An untrusted project may keep more from commands, never give them more.
  std::ofstream(h.workspace / ".vantro" / "policy.yaml")
      << "policy:\n  version: 1\n  default: ask\nconfinement:\n  writable: [/opt]\n  secrets: [/srv/project-keys]\n";
  PolicyEvaluator e(h.options());
  const auto outcome = e.decide(h.call("shell", shell("ls")));
  const auto* allow = std::get_if<outcome::Allow>(&outcome);
  ASSERT_TRUE(allow && allow->confinement);
  EXPECT_EQ(allow->confinement->writable, std::vector<std::filesystem::path>{h.home / ".cache/bazel"});
  const auto& secrets = allow->confinement->secrets;
  for (const std::filesystem::path& kept :
       {std::filesystem::path("/srv/keys"), std::filesystem::path("/srv/project-keys"),
        std::filesystem::path(h.dirs.state_dir)})
    EXPECT_NE(std::ranges::find(secrets, kept), secrets.end()) << kept;
  EXPECT_TRUE(std::ranges::any_of(
      *h.lines, [](const PolicyLogLine& l) { return l.message.find("not an absolute folder") != std::string::npos; }));
}

// Each call's outcome carries the additions of the load its verdict was judged by: an edit between two calls
// counts from the second on.
TEST(Reach, AnEditedPolicyFileReachesTheNextCallsConfinement) {
  testing::PolicyHome h;
  const auto user_policy = [&](std::string_view secret) {
    std::ofstream(h.dirs.config_dir / "policy.yaml")
        << "policy:\n  version: 1\n  default: ask\nconfinement:\n  secrets: [" << secret << "]\n";
  };
  PolicyEvaluator e(h.options());
  const auto secrets_of_a_call = [&] {
    const auto outcome = e.decide(h.call("shell", shell("ls")));
    const auto* allow = std::get_if<outcome::Allow>(&outcome);
    return allow && allow->confinement ? allow->confinement->secrets : std::vector<std::filesystem::path>{};
  };
  const auto has = [](const std::vector<std::filesystem::path>& all, const char* one) {
    return std::ranges::find(all, std::filesystem::path(one)) != all.end();
  };
  user_policy("/srv/keys");
  const auto first = secrets_of_a_call();
  EXPECT_TRUE(has(first, "/srv/keys"));
  user_policy("/srv/other-keys");
  const auto second = secrets_of_a_call();
  EXPECT_TRUE(has(second, "/srv/other-keys"));
  EXPECT_FALSE(has(second, "/srv/keys"));
}

// A start that is no tool call's finds what a call in the same workspace finds; without a workspace, the user's
// additions alone. An edit counts from the next start on.
TEST(Reach, StartsOfNoCallFindTheCallsAdditions) {
  testing::PolicyHome h;
  const auto user_policy = [&](std::string_view secret) {
    std::ofstream(h.dirs.config_dir / "policy.yaml")
        << "policy:\n  version: 1\n  default: ask\nconfinement:\n  writable: [~/.cache/bazel]\n  secrets: [" << secret
        << "]\n";
  };
  user_policy("/srv/keys");
  std::filesystem::create_directories(h.workspace / ".vantro");
  std::ofstream(h.workspace / ".vantro" / "policy.yaml")
      << "policy:\n  version: 1\n  default: ask\nconfinement:\n  writable: [/opt]\n  secrets: [/srv/project-keys]\n";
  PolicyEvaluator e(h.options());
  const auto outcome = e.decide(h.call("shell", shell("ls")));
  const auto* allow = std::get_if<outcome::Allow>(&outcome);
  ASSERT_TRUE(allow && allow->confinement);
  const auto source = confinement_source(h.dirs, {});
  EXPECT_EQ(*source(h.workspace), *allow->confinement);
  const auto secrets = source({})->secrets;
  EXPECT_NE(std::ranges::find(secrets, std::filesystem::path("/srv/keys")), secrets.end());
  EXPECT_EQ(std::ranges::find(secrets, std::filesystem::path("/srv/project-keys")), secrets.end());
  user_policy("/srv/other-keys");
  const auto edited = source({})->secrets;
  EXPECT_NE(std::ranges::find(edited, std::filesystem::path("/srv/other-keys")), edited.end());
}

}  // namespace
}  // namespace vantro::permissions
