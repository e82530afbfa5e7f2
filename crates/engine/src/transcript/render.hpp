#pragma once
// Stored transcript rows to the entries a transcript page shows. A row becomes exactly one entry or is
// skipped; nothing here fails the caller. A skipped row leaves a debug line ("这一行渲染不出来，跳过") unless
// its payload could not be loaded at all.

#include <functional>
#include <optional>
#include <string>

#include "vantro/engine/api/transcript_records.hpp"

namespace vantro::codec {
class JsonDocument;
}
namespace vantro::store {
struct StoredEntry;
}

namespace vantro::engine::transcript_view {

// The row's payload (its data, from the payload object when it moved there); none skips the row silently.
using PayloadLoader = std::function<std::optional<codec::JsonDocument>(const store::StoredEntry&)>;

// The entry for one row, or none when the row is not shown.
[[nodiscard]] std::optional<api::TranscriptEntry> render_entry(const PayloadLoader& load,
                                                               const store::StoredEntry& row);

// The body for a row of `kind` with this payload and display column; none when it cannot be shown.
[[nodiscard]] std::optional<api::TranscriptBody> render_body(transcript::EntryKind kind,
                                                             const codec::JsonDocument& payload,
                                                             const std::optional<std::string>& display);

}  // namespace vantro::engine::transcript_view
