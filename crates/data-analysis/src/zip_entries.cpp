// ZIP entries through libarchive's seekable reader (the central directory decides what is in the file).
#include "zip_entries.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string_view>

#include "vantro/common/archive_reader.hpp"

namespace vantro::data_analysis {
namespace {

// Workbook packages are stored or deflated. Any other method is refused: an LZMA entry names its own
// dictionary, up to 4 GiB, which the decoder reserves and then fills with everything it unpacks.
bool stored_or_deflated(archive* a) {
  // The zip reader names the method of the entry whose local header it has just read.
  const char* name = archive_format_name(a);
  const std::string_view format = name != nullptr ? name : "";
  return format.ends_with("(uncompressed)") || format.ends_with("(deflation)");
}

}  // namespace

std::expected<void, std::string> read_zip_entries(const std::filesystem::path& path, const EntryChooser& choose,
                                                  std::uint64_t budget) {
  common::ArchiveReader a(archive_read_new());
  if (!a) return std::unexpected(std::string("cannot start the ZIP reader"));
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : "not a ZIP"));
  std::uint64_t used = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(std::string(archive_error_string(a.get())));
    const char* name = archive_entry_pathname(entry);
    EntryChunk sink = choose(name ? name : "");
    if (!sink) continue;
    if (!stored_or_deflated(a.get()))
      return std::unexpected("the workbook part " + std::string(name) + " is compressed as " +
                             archive_format_name(a.get()) + "; only stored and deflated parts are read");
    char buf[1 << 16];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return std::unexpected(std::string(archive_error_string(a.get())));
      if (n == 0) break;
      used += static_cast<std::uint64_t>(n);
      if (used > budget)
        return std::unexpected("the workbook expands past " + std::to_string(budget) + " bytes; it is refused");
      if (auto ok = sink(std::string_view(buf, static_cast<std::size_t>(n))); !ok) return ok;
    }
    if (auto ok = sink({}); !ok) return ok;
  }
}

}  // namespace vantro::data_analysis
