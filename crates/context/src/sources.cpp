// The projection's readers over the object store.

#include "vantro/context/sources.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vantro/codec/parse.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/store/error.hpp"

namespace vantro::context {

namespace {

bool moved_out(const store::StoredEntry& entry) {
  return std::any_of(entry.objects.begin(), entry.objects.end(),
                     [](const store::EntryObject& o) { return o.role == transcript::ObjectRole::Payload; });
}

}  // namespace

ContextSources store_sources(const objects::ObjectStore& objects, ImageCache* images) {
  ContextSources sources;
  sources.row_text = [](const store::StoredEntry& entry) -> std::optional<std::string_view> {
    if (moved_out(entry)) return std::nullopt;
    return std::string_view(entry.data);
  };
  sources.load_entry_data =
      [&objects](const store::StoredEntry& entry) -> std::expected<codec::JsonDocument, transcript::CoreError> {
    const bool moved = moved_out(entry);
    // Data kept in the row is parsed where it lies; only moved data is read from its object.
    std::expected<std::string, store::StoreError> text;
    if (moved) text = store::EntryStore::load_entry_data(entry, objects);
    if (!text) return std::unexpected(transcript::CoreError::storage(text.error().message()));
    auto parsed = codec::parse_json(moved ? std::string_view(*text) : std::string_view(entry.data));
    if (!parsed) {
      return std::unexpected(transcript::CoreError::context_corrupt(
          fmt::format("entry {} has unreadable data: {}", entry.entry_id.to_string(), parsed.error().message())));
    }
    return std::move(*parsed);
  };
  sources.open_object = [&objects](const objects::ObjectId& id) -> std::expected<OpenedObject, std::string> {
    auto reader = objects.open(id);
    if (!reader) return std::unexpected(reader.error().message());
    OpenedObject opened{std::move(*reader), 0};
    if (auto hint = opened.reader->size_hint()) {
      opened.size = *hint;
    } else {
      auto size = objects.size(id);
      if (!size) return std::unexpected(size.error().message());
      opened.size = *size;
    }
    return opened;
  };
  sources.open_off_thread = objects.opens_on_any_thread();
  sources.images = images;
  return sources;
}

std::expected<std::string, transcript::CoreError> read_object_bytes(OpenedObject& object) {
  // Read straight into the result; one spare byte tells the end from a reported size that was too small.
  std::string out(static_cast<std::size_t>(object.size) + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == out.size()) out.resize(out.size() * 2);
    auto n = object.reader->read(std::span<char>(out.data() + length, out.size() - length));
    if (!n)
      return std::unexpected(
          transcript::CoreError::invalid_state("could not read stored object: " + n.error().message()));
    if (*n == 0) break;
    length += *n;
  }
  out.resize(length);
  return out;
}

}  // namespace vantro::context
