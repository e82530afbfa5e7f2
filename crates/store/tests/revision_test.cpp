#include "vantro/store/revision.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "vantro/testing/expected.hpp"

using namespace vantro::store;
using vantro::common::RevisionId;
using vantro::common::SessionId;
using vantro::common::TurnId;
using vantro::objects::ObjectId;
using vantro::testing::must;

namespace {

class RevisionTest : public test_support::StoreTest {
 protected:
  RevisionStore revisions{*conn, clock};
  SessionId session = new_session().session_id;

  RevisionRow add(RevisionKind kind, std::optional<TurnId> turn = std::nullopt, std::string target = "/w",
                  std::optional<SessionId> in = std::nullopt, std::optional<RevisionId> restores = std::nullopt) {
    NewRevision r{.session_id = in.value_or(session),
                  .turn_id = turn,
                  .tree_hash = must(ObjectId::from_str("git-sha1:" + std::string(40, 'b'))),
                  .kind = kind,
                  .target_dir = std::move(target)};
    if (restores) r.restored_from(*restores);
    auto row = vantro::testing::must(revisions.append(r));
    clock.advance(std::chrono::milliseconds(1));
    return row;
  }
  std::optional<RevisionId> redo() {
    auto target = must(revisions.redo_target(session));
    if (!target) return std::nullopt;
    return target->revision_id;
  }
};

}  // namespace

TEST_F(RevisionTest, ChainLinksEachSessionsPreviousRevision) {
  auto other = new_session().session_id;
  EXPECT_EQ(must(revisions.latest(session)), std::nullopt);
  EXPECT_TRUE(must(revisions.list(session)).empty());

  auto a1 = add(RevisionKind::turn_start);
  auto b1 = add(RevisionKind::turn_start, std::nullopt, "/w", other);
  auto a2 = add(RevisionKind::pre_tool, std::nullopt, "/elsewhere");
  auto a3 = add(RevisionKind::file_revert);
  EXPECT_EQ(a1.parent_revision_id, std::nullopt);
  EXPECT_EQ(b1.parent_revision_id, std::nullopt);
  EXPECT_EQ(a2.parent_revision_id, a1.revision_id);
  EXPECT_EQ(a3.parent_revision_id, a2.revision_id);

  EXPECT_EQ(must(revisions.list(session)), (std::vector<RevisionRow>{a1, a2, a3}));
  EXPECT_EQ(must(revisions.latest(session)), a3);
  EXPECT_EQ(must(revisions.get(a3.revision_id)), a3);
  EXPECT_EQ(must(revisions.get(RevisionId::generate())), std::nullopt);
}

TEST_F(RevisionTest, TurnQueriesTakeTheEarliestOfAKind) {
  auto turn = TurnId::generate();
  auto first = add(RevisionKind::turn_start, turn);
  auto tool = add(RevisionKind::pre_tool, turn);
  auto second = add(RevisionKind::turn_start, turn);
  add(RevisionKind::turn_start, TurnId::generate());
  EXPECT_EQ(must(revisions.first_of_turn(turn, RevisionKind::turn_start)), first);
  EXPECT_EQ(must(revisions.first_of_turn(turn, RevisionKind::turn_end)), std::nullopt);
  EXPECT_EQ(must(revisions.list_turn(turn)), (std::vector<RevisionRow>{first, tool, second}));
}

TEST_F(RevisionTest, RestoredFromNamesTheUndo) {
  auto undo = RevisionId::generate();
  NewRevision plain;
  plain.restored_from(undo);
  EXPECT_EQ(plain.metadata, "{\"restored_from\":\"" + undo.to_string() + "\"}");

  NewRevision object{.metadata = "{ \"reason\": \"user\" }"};
  object.restored_from(undo);
  EXPECT_EQ(object.metadata, "{\"reason\":\"user\",\"restored_from\":\"" + undo.to_string() + "\"}");

  NewRevision scalar{.metadata = "7"};
  scalar.restored_from(undo);
  EXPECT_EQ(scalar.metadata, "{\"value\":7,\"restored_from\":\"" + undo.to_string() + "\"}");

  auto stored = add(RevisionKind::redo, TurnId::generate(), "/w", std::nullopt, undo);
  EXPECT_EQ(stored.metadata_json, plain.metadata);
}

TEST_F(RevisionTest, MalformedStoredValuesFailTheRead) {
  auto row = add(RevisionKind::undo);
  sql("UPDATE revisions SET kind = 'Undo'");
  auto bad_kind = revisions.get(row.revision_id);
  ASSERT_FALSE(bad_kind);
  EXPECT_NE(bad_kind.error().message().find("malformed RevisionKind: \"Undo\""), std::string::npos)
      << bad_kind.error().message();
  EXPECT_FALSE(revisions.list(session));

  sql("UPDATE revisions SET kind = 'undo', metadata_json = '{'");
  EXPECT_FALSE(revisions.get(row.revision_id));

  NewRevision not_json{.session_id = session, .metadata = "{nope"};
  EXPECT_TRUE(revisions.append(not_json).error().is<StoreError::Json>());
  NewRevision no_session{.session_id = SessionId::generate()};
  EXPECT_TRUE(revisions.append(no_session).error().is<StoreError::Sqlite>());
}

// Each step appends one revision; `expect` is the undo that redo would reverse afterwards (by step index),
// or -1 for none.
TEST_F(RevisionTest, RedoOnlyWhileNoNewWorkFollowsTheUndos) {
  struct Case {
    const char* name;
    // kind, and for a redo the step of the undo it names (-1: none)
    std::vector<std::pair<RevisionKind, int>> steps;
    int expect;
  };
  using K = RevisionKind;
  const std::vector<Case> cases = {
      {"nothing yet", {}, -1},
      {"plain work", {{K::turn_start, 0}, {K::turn_end, 0}}, -1},
      {"one undo", {{K::turn_end, 0}, {K::undo, 0}}, 1},
      {"redone", {{K::turn_end, 0}, {K::undo, 0}, {K::redo, 1}}, -1},
      {"new turn after undo", {{K::turn_end, 0}, {K::undo, 0}, {K::turn_start, 0}}, -1},
      {"tool snapshot after undo", {{K::turn_end, 0}, {K::undo, 0}, {K::pre_tool, 0}}, -1},
      {"file revert after undo", {{K::turn_end, 0}, {K::undo, 0}, {K::file_revert, 0}}, -1},
      {"two undos", {{K::turn_end, 0}, {K::undo, 0}, {K::undo, 0}}, 2},
      {"two undos, one redo", {{K::turn_end, 0}, {K::undo, 0}, {K::undo, 0}, {K::redo, 2}}, 1},
      {"two undos, two redos", {{K::turn_end, 0}, {K::undo, 0}, {K::undo, 0}, {K::redo, 2}, {K::redo, 1}}, -1},
      {"undo after a redo", {{K::undo, 0}, {K::undo, 0}, {K::redo, 1}, {K::undo, 0}}, 3},
      {"old undo, new work, new undo", {{K::undo, 0}, {K::turn_end, 0}, {K::undo, 0}, {K::redo, 2}}, -1},
      // A redo whose metadata names no undo still takes back the newest one pending.
      {"redo naming nothing", {{K::turn_end, 0}, {K::undo, 0}, {K::redo, -1}}, -1},
      {"two undos, unnamed redo", {{K::turn_end, 0}, {K::undo, 0}, {K::undo, 0}, {K::redo, -1}}, 1},
      {"named then unnamed", {{K::undo, 0}, {K::undo, 0}, {K::redo, 1}, {K::redo, -1}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = new_session().session_id;
    std::vector<RevisionId> ids;
    for (const auto& [kind, reverses] : c.steps) {
      auto restores = kind == K::redo && reverses >= 0 ? std::optional(ids[reverses]) : std::nullopt;
      ids.push_back(add(kind, TurnId::generate(), "/w", std::nullopt, restores).revision_id);
    }
    EXPECT_EQ(redo(), c.expect < 0 ? std::nullopt : std::optional(ids[c.expect]));
  }
}
