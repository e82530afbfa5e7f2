// The event log's snapshots of a memory are its JSON form.
#include "vantro/codec/codec.hpp"
#include "vantro/store/memory.hpp"

namespace vantro::store {

std::string memory_snapshot_json(const MemoryRecord& record) { return codec::write_json(record); }

std::expected<MemoryRecord, StoreError> read_memory_snapshot(std::string_view json) {
  auto record = codec::read_json<MemoryRecord>(json);
  if (!record) return std::unexpected(StoreError::json(std::move(record.error())));
  return std::move(*record);
}

}  // namespace vantro::store
