// A kept projection extended entry by entry equals a projection of all entries from scratch, over
// random transcripts: rounds with calls and results (late, duplicate, orphaned, with files and images),
// input while a round runs, other models, summaries and skill states; readers keep what they were given.

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <random>

#include "context_fixture.hpp"
#include "vantro/context/projection_state.hpp"

namespace vantro::context {
namespace {

using testing::ContextTest;
using testing::Transcript;
using vantro::testing::must;
using RoundId = common::RoundId;

std::string tiny_png() {
  const unsigned char pixels[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  std::string png;
  stbi_write_png_to_func(
      [](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<const char*>(d), n); }, &png, 2, 2,
      3, pixels, 6);
  return png;
}

class RandomTranscript : public ContextTest {
 protected:
  struct Round {
    RoundId id = RoundId::generate();
    std::vector<std::string> calls;
  };

  explicit RandomTranscript() : text_file_(put("line one\nline two\n")), image_(put(tiny_png())) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  std::string word() { return "w" + std::to_string(counter_++); }

  const std::string& stamp() {
    static const std::string other = R"({"provider_id":"p","model_id":"other"})";
    return chance(20) ? other : testing::kModelStamp;
  }

  std::string files() {
    if (!chance(25)) return "[]";
    const bool image = chance(30);
    return "[" + (image ? file("shot.png", "image/png", image_, 69) : file("notes.txt", "text/plain", text_file_, 18)) +
           "]";
  }

  Round& some_round() { return rounds_[chance(70) ? rounds_.size() - 1 : pick(rounds_.size())]; }

  // One random entry (or a new turn), as the loop and the user would store them.
  void step() {
    switch (pick(16)) {
      case 0: ++turn_; [[fallthrough]];
      case 1: t.user(turn_, chance(10) ? "" : word()); break;
      case 2: t.steer(turn_, word()); break;
      case 3:
      case 4: {
        rounds_.push_back(Round{});
        Round& r = rounds_.back();
        if (chance(50)) t.thinking(turn_, r.id, chance(20) ? "" : word(), stamp());
        if (chance(70)) t.say(turn_, r.id, word(), stamp());
        break;
      }
      case 5:
      case 6:
        if (rounds_.empty()) break;
        {
          Round& r = some_round();
          r.calls.push_back("c" + std::to_string(counter_++));
          t.call(turn_, r.id, r.calls.back(), "read", stamp());
        }
        break;
      case 7:
      case 8:
      case 9:
        if (rounds_.empty()) break;
        {
          Round& r = some_round();
          // Mostly a call of the round; else a second result, a result for no call, or for no round.
          std::string call = r.calls.empty() || chance(15) ? word() : r.calls[pick(r.calls.size())];
          t.result(turn_, chance(5) ? RoundId::generate() : r.id, call, word(), files());
        }
        break;
      case 10:
        if (chance(40)) {
          // The stored end of a turn that stopped: mostly the current one, at times one appended late.
          t.end(turn_ > 1 && chance(20) ? turn_ - 1 : turn_, "failed");
          break;
        }
        t.add(chance(50) ? transcript::EntryKind::Event : transcript::EntryKind::InteractionRequest, turn_, "null");
        break;
      case 11:
        t.add(transcript::EntryKind::User, turn_, R"({"type":"file","path":"/tmp/)" + word() + R"(.txt"})");
        break;
      case 12: {
        if (!chance(30)) break;
        // Summaries of earlier turns, of turns not stored yet, or nested in others.
        const std::int64_t from = 1 + static_cast<std::int64_t>(pick(static_cast<std::size_t>(turn_) + 1));
        const std::int64_t to = from + static_cast<std::int64_t>(pick(3));
        t.compaction(turn_, from, to, word());
        break;
      }
      case 13: {
        if (!chance(30)) break;
        const std::string name = chance(50) ? "a" : "b";
        if (chance(70)) {
          const objects::ObjectId body = put("procedure " + word());
          auto& e = t.add(transcript::EntryKind::SkillLoad, turn_,
                          fmt::format(R"({{"type":"skill_load","name":"{}","revision":"r","body_object":"{}",)"
                                      R"("path":"/s/SKILL.md","loaded_by":"user"}})",
                                      name, body.to_string()));
          e.objects.push_back(store::EntryObject{body, transcript::ObjectRole::Skill});
        } else {
          t.add(transcript::EntryKind::SkillUnload, turn_,
                fmt::format(R"({{"type":"skill_unload","name":"{}"}})", name));
        }
        break;
      }
      default:
        if (rounds_.empty()) break;
        // A later entry of an earlier round.
        t.say(turn_, rounds_[pick(rounds_.size())].id, word());
        break;
    }
  }

  std::mt19937 rng_;
  std::vector<Round> rounds_;
  std::int64_t turn_ = 1;
  int counter_ = 0;
  objects::ObjectId text_file_;
  objects::ObjectId image_;
};

TEST_F(RandomTranscript, ExtendedProjectionEqualsProjectionFromScratch) {
  int extended = 0, rebuilt = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    rng_.seed(seed);
    t.entries.clear();
    rounds_.clear();
    turn_ = 1;
    const transcript::Source model = seed % 3 == 0 ? transcript::Source{"p", "other"} : testing::kModel;
    std::optional<ProjectionState> state;
    std::size_t projected = 0;
    for (int i = 0; i < 80; ++i) {
      step();
      if (chance(40)) continue;  // several entries between projections, too
      const std::span<const store::StoredEntry> added(t.entries.begin() + static_cast<std::ptrdiff_t>(projected),
                                                      t.entries.end());
      // A reader holding the previous messages keeps them unchanged.
      context::Messages held;
      std::vector<transcript::ChatMessage> held_copy;
      if (state && chance(30)) {
        held = state->messages();
        held_copy = *held;
      }
      if (state && state->extends_with(added)) {
        must(state->extend(added, io));
        ++extended;
      } else {
        state = must(ProjectionState::project(t.entries, model, io));
        ++rebuilt;
      }
      projected = t.entries.size();
      const std::vector<transcript::ChatMessage> scratch = must(project_context(t.entries, model, io));
      ASSERT_EQ(*state->messages(), scratch) << "after entry " << i << ":\n"
                                             << testing::render(*state->messages()) << "---\n"
                                             << testing::render(scratch);
      if (held) {
        EXPECT_EQ(*held, held_copy);
      }
    }
  }
  // Both paths ran often enough to mean something.
  EXPECT_GT(extended, 1000);
  EXPECT_GT(rebuilt, 40);
}

// A long session keeps only its last rounds ready to change: an entry adding to an early round asks
// for a projection from scratch, and extending with it anyway fails instead of emitting moved-out parts.
TEST_F(ContextTest, EarlyRoundChangedAfterALongSessionNeedsANewProjection) {
  std::vector<RoundId> rounds;
  for (std::int64_t turn = 1; turn <= 30; ++turn) {
    t.user(turn, "ask " + std::to_string(turn));
    rounds.push_back(RoundId::generate());
    t.call(turn, rounds.back(), "c" + std::to_string(turn), "read");
    t.result(turn, rounds.back(), "c" + std::to_string(turn), "out");
  }
  auto state = must(ProjectionState::project(t.entries, testing::kModel, io));
  const std::size_t projected = t.entries.size();

  t.say(30, rounds.back(), "latest");
  std::span<const store::StoredEntry> recent(t.entries.begin() + static_cast<std::ptrdiff_t>(projected),
                                             t.entries.end());
  ASSERT_TRUE(state.extends_with(recent));
  must(state.extend(recent, io));
  EXPECT_EQ(*state.messages(), project());

  t.say(30, rounds.front(), "late");
  std::span<const store::StoredEntry> early(t.entries.end() - 1, t.entries.end());
  EXPECT_FALSE(state.extends_with(early));
  EXPECT_FALSE(state.extend(early, io));
}

// The end of a turn whose input was handed out long ago asks for a projection from scratch too.
TEST_F(ContextTest, EarlyTurnEndedAfterALongSessionNeedsANewProjection) {
  t.user(1, "never answered");
  for (std::int64_t turn = 2; turn <= 30; ++turn) {
    t.user(turn, "ask " + std::to_string(turn));
    t.say(turn, RoundId::generate(), "answer " + std::to_string(turn));
  }
  auto state = must(ProjectionState::project(t.entries, testing::kModel, io));
  t.end(1);
  std::span<const store::StoredEntry> added(t.entries.end() - 1, t.entries.end());
  EXPECT_FALSE(state.extends_with(added));
  EXPECT_EQ(testing::render(project()).find("never answered"), std::string::npos);
}

}  // namespace
}  // namespace vantro::context
