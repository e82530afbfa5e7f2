#pragma once
// The object operations of the engine interface: a window of lines of a stored object as text, and a
// whole object as Base64 for previews. Read-only. Failures: "object_id_invalid", not found of kind
// "object", "object_line_range_invalid", "object_preview_too_large" (above 32 MiB), internal for store
// failures.

#include <memory>

#include "vantro/engine/services.hpp"

namespace vantro::objects {
class ObjectStore;
}  // namespace vantro::objects

namespace vantro::engine {

// At most this many lines per object_read; the whole object is still read to count its lines.
inline constexpr std::uint64_t kObjectReadMaxLines = 5000;
inline constexpr std::uint64_t kObjectPreviewMaxBytes = 33554432;

class ObjectService final : public ObjectApi {
 public:
  explicit ObjectService(std::shared_ptr<const objects::ObjectStore> store) : store_(std::move(store)) {}

  [[nodiscard]] Reply<api::ObjectText> object_read(const api::ObjectReadReq& req) override;
  [[nodiscard]] Reply<api::ObjectData> object_data(const api::ObjectDataReq& req) override;

 private:
  std::shared_ptr<const objects::ObjectStore> store_;
};

}  // namespace vantro::engine
