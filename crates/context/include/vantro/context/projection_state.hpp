#pragma once
// A projection kept to be extended: the entries stored after the ones projected are projected on top of
// it, with the result a projection of all of them would give. The messages are shared with readers;
// extending copies them only while a reader still holds the previous list.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "vantro/transcript/chat_message.hpp"
#include "vantro/context/sources.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/transcript/summary.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::context {

using Messages = std::shared_ptr<const std::vector<transcript::ChatMessage>>;
// One number per message naming its content: two messages under the same revision hold the same content,
// in whatever list they stand. A request writer keeps a message's written form under it.
using Revisions = std::shared_ptr<const std::vector<std::uint64_t>>;

struct Projected {
  Messages messages;
  Revisions revisions;  // as many as `messages`
};

class ProjectionState {
 public:
  // `entries` in stored order; `model` is the model that will receive the request.
  [[nodiscard]] static std::expected<ProjectionState, transcript::CoreError> project(
      std::span<const store::StoredEntry> entries, const transcript::Source& model, const ContextSources& io);
  class Builder;
  ProjectionState(ProjectionState&&) noexcept;
  ProjectionState& operator=(ProjectionState&&) noexcept;
  ~ProjectionState();

  // Whether entries stored after the projected ones can be projected on top: not when one of them
  // changes what comes before it (a summary, a skill state, an entry of a turn whose summary stands at
  // the front).
  bool extends_with(std::span<const store::StoredEntry> entries) const;
  // Projects entries that `extends_with` accepted. After an error the state is unusable.
  [[nodiscard]] std::expected<void, transcript::CoreError> extend(std::span<const store::StoredEntry> entries,
                                                                  const ContextSources& io);

  context::Messages messages() const;
  // The messages with their revisions: a message extending left as it was keeps its revision.
  Projected projected() const;
  // The effective summaries of the projected entries.
  const std::vector<transcript::Summary>& summaries() const;

 private:
  class Impl;
  explicit ProjectionState(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The same projection fed one entry at a time, for a reader that hands its rows over as it steps through
// them and reuses each one: nothing of an entry is kept past `add`. `front` is every compaction and skill
// load or unload among the entries, in stored order; then every entry, those included, goes through `add`
// in stored order; `finish` gives what `ProjectionState::project` of all of them would. `io` must outlive
// the builder. After an error the builder is unusable.
class ProjectionState::Builder {
 public:
  [[nodiscard]] static std::expected<Builder, transcript::CoreError> start(std::span<const store::StoredEntry> front,
                                                                           const transcript::Source& model,
                                                                           const ContextSources& io);
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  [[nodiscard]] std::expected<void, transcript::CoreError> add(const store::StoredEntry& entry);
  // The effective summaries of `front`.
  const std::vector<transcript::Summary>& summaries() const;
  [[nodiscard]] ProjectionState finish() &&;

 private:
  explicit Builder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantro::context
