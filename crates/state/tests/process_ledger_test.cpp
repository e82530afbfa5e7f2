// The ledger's rows: a reaped command's row rides in the next record's transaction, or goes with the ledger;
// a running command's row stays.
#include "vantro/state/process_ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vantro/testing/state_fixture.hpp"

namespace vantro::state {
namespace {

using test_support::DbTest;

std::vector<pid_t> groups(const StateDb& db) {
  auto rows = db.process_groups();
  EXPECT_TRUE(rows) << rows.error().message();
  std::vector<pid_t> found;
  for (const store::ProcessGroupRow& row : rows.value_or(std::vector<store::ProcessGroupRow>{}))
    found.push_back(row.mark.group);
  std::ranges::sort(found);
  return found;
}

common::ProcessGroupMark mark(pid_t group) { return {group, 100, 1, 1}; }

TEST_F(DbTest, AnEndedCommandsRowGoesWithTheNextRecordOrWithTheLedger) {
  auto ledger = process_ledger(db);
  const auto first = ledger->record(mark(11));
  const auto second = ledger->record(mark(12));
  ASSERT_TRUE(first && second);
  ledger->erase(*first);
  const auto third = ledger->record(mark(13));
  ASSERT_TRUE(third);
  EXPECT_EQ(groups(db), (std::vector<pid_t>{12, 13}));

  ledger->erase(*third);
  ledger.reset();
  // The running one's row outlives the ledger: only a start that finds its group ended removes it.
  EXPECT_EQ(groups(db), (std::vector<pid_t>{12}));
}

}  // namespace
}  // namespace vantro::state
