#pragma once
// Reads named entries of a ZIP archive through libarchive, streaming each entry's bytes to a callback and
// counting the uncompressed bytes of the whole archive against a cap.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantro::data_analysis {

using EntryChunk = std::function<std::expected<void, std::string>(std::string_view bytes)>;
// Which entry to stream: a chunk sink, or an empty function to skip it.
using EntryChooser = std::function<EntryChunk(std::string_view name)>;

// Walks every entry once; a chosen entry is streamed in chunks, then given one empty chunk as its end.
// Fails on a damaged archive or when the chosen entries expand past `budget` bytes.
[[nodiscard]] std::expected<void, std::string> read_zip_entries(const std::filesystem::path& path,
                                                                const EntryChooser& choose, std::uint64_t budget);

}  // namespace vantro::data_analysis
