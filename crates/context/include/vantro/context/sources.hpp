#pragma once
// Where a projection reads from: each entry's data and the stored objects it names. The callers
// (the loop, compaction, the database handle) supply them; tests supply small fakes.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/objects/object_id.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/store/entry.hpp"

namespace vantro::context {

class ImageCache;

// A stored object (or a file) opened for reading, with its size as the store or file system reports it.
struct OpenedObject {
  std::unique_ptr<objects::ObjectReader> reader;
  std::uint64_t size = 0;
};

// The entry's data as a JSON value (its payload object when the store moved the data out of the row).
using EntryDataLoader =
    std::function<std::expected<codec::JsonDocument, transcript::CoreError>(const store::StoredEntry&)>;
// Opens one object; the error is the display text of the failure.
using ObjectOpener = std::function<std::expected<OpenedObject, std::string>(const objects::ObjectId&)>;

// The entry's data text when the row holds it (none when it has to be loaded): read straight into
// content, without a document in between. Optional; without it every entry goes through the loader.
using EntryTextView = std::function<std::optional<std::string_view>(const store::StoredEntry&)>;

struct ContextSources {
  context::EntryDataLoader load_entry_data;
  EntryTextView row_text;
  ObjectOpener open_object;
  // Whether `open_object` may also be called from a second thread, to read tool files ahead.
  bool open_off_thread = false;
  // Prepared images of stored objects, shared between projections; none means no caching.
  ImageCache* images = nullptr;
};

// Loader and opener over the object store. The store must outlive the returned sources.
ContextSources store_sources(const objects::ObjectStore& objects, ImageCache* images = nullptr);

// The whole content of an opened object, its buffer sized from the reported size up front. Failure:
// invalid state "could not read stored object: {}" with the reader's error text.
[[nodiscard]] std::expected<std::string, transcript::CoreError> read_object_bytes(OpenedObject& object);

}  // namespace vantro::context
