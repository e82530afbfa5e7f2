#pragma once
// Turning stored transcript entries back into model-side content, and the texts generated for them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/transcript/entry_kind.hpp"
#include "vantro/transcript/message_part.hpp"

namespace vantro::transcript {

// What decode_entry needs of a stored entry; `data` is resolved by the caller (payload objects included).
struct StoredEntryView {
  std::string_view id;
  EntryKind kind = EntryKind::User;
  const codec::JsonDocument* native = nullptr;  // the native column, when it holds a value
};

[[nodiscard]] std::expected<ContentPart, CoreError> decode_entry(const StoredEntryView& entry,
                                                                 const codec::JsonDocument& data);
// The same for an entry whose content part is read straight from its data text (a model part or a tool
// result); none when the text does not read as one, where decode_entry over the document tells why.
[[nodiscard]] std::optional<ContentPart> decode_entry_text(const StoredEntryView& entry, std::string_view data);

// The text part that shows a loaded skill to the model.
ContentPart skill_load_text(std::string_view name, std::string_view revision, std::string_view body,
                            std::string_view path, SkillLoadedBy loaded_by,
                            const std::optional<std::vector<std::string>>& unsupported);

// The names of one tool_load entry's data, appended to `names` (duplicates kept).
[[nodiscard]] std::expected<void, CoreError> read_tool_load_names(std::string_view entry_id,
                                                                  const codec::JsonDocument& data,
                                                                  std::vector<std::string>& names);

}  // namespace vantro::transcript
