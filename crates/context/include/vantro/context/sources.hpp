#pragma once
// Where a projection reads from: each entry's data and the stored objects it names. The callers
// (the loop, compaction, the database handle) supply them; tests supply small fakes.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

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

struct ContextSources {
  context::EntryDataLoader load_entry_data;
  ObjectOpener open_object;
  // Prepared images of stored objects, shared between projections; none means no caching.
  ImageCache* images = nullptr;
};

// Loader and opener over the object store. The store must outlive the returned sources.
ContextSources store_sources(const objects::ObjectStore& objects, ImageCache* images = nullptr);

// The whole content of an opened object, its buffer sized from the reported size up front. Failure:
// invalid state "could not read stored object: {}" with the reader's error text.
[[nodiscard]] std::expected<std::string, transcript::CoreError> read_object_bytes(OpenedObject& object);

}  // namespace vantro::context
