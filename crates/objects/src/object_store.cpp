#include "vantro/objects/object_store.hpp"

#include <algorithm>
#include <cstring>

#include "chunk.hpp"

namespace vantro::objects {
namespace {

class BytesReader final : public ObjectReader {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::uint64_t> size_hint() const override { return bytes_.size(); }
  std::expected<std::size_t, ObjectError> read(std::span<char> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<ObjectReader> bytes_reader(std::string bytes) {
  return std::make_unique<BytesReader>(std::move(bytes));
}

std::expected<std::string, ObjectError> ObjectStore::read(const ObjectId& id) const {
  auto reader = open(id);
  if (!reader) return std::unexpected(reader.error());
  std::string out;
  std::size_t used = 0;
  // One byte more than the hint, so the end is seen without growing the buffer.
  out.resize(static_cast<std::size_t>((*reader)->size_hint().value_or(detail::kChunk - 1)) + 1);
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    auto n = (*reader)->read(std::span<char>(out.data() + used, out.size() - used));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return out;
}

std::expected<void, ObjectError> ObjectStore::check_algo(const ObjectId& id) const {
  if (id.algo != algo()) return std::unexpected(ObjectError::AlgoMismatch{algo(), id.algo});
  return {};
}

std::expected<AgedRemoval, ObjectError> ObjectStore::remove_if_older(const ObjectId& id,
                                                                     std::chrono::system_clock::time_point) const {
  auto r = remove(id);
  if (!r) return std::unexpected(r.error());
  return *r ? AgedRemoval::removed : AgedRemoval::absent;
}

std::expected<std::uint64_t, ObjectError> ObjectStore::remove_stale_temporaries(
    std::chrono::system_clock::time_point) const {
  return 0;
}

}  // namespace vantro::objects
