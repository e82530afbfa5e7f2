#include "pack_sink.hpp"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vantro/common/digest.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::objects::detail {
namespace {

constexpr int kPriority = 100;  // ahead of the pack (2) and loose (1) readers and writers
constexpr std::size_t kFlushBytes = 1 << 20;
constexpr std::size_t kOidLen = 20;

using RawId = std::array<unsigned char, kOidLen>;
struct RawIdHash {
  std::size_t operator()(const RawId& id) const {
    std::size_t h;
    std::memcpy(&h, id.data(), sizeof h);
    return h;
  }
};
RawId raw(const git_oid* oid) {
  RawId r;
  std::memcpy(r.data(), oid->id, kOidLen);
  return r;
}

struct Entry {
  RawId id;
  std::uint64_t offset = 0;
  std::uint32_t crc = 0;
  git_object_t type = GIT_OBJECT_BLOB;
  std::size_t size = 0;
  std::size_t header_len = 0;
  std::uint64_t end = 0;
};

void put_be32(std::string& out, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  out.append(reinterpret_cast<const char*>(b), 4);
}

// The type-and-size header of a pack entry: 4 bits of size in the first byte, 7 in each next one.
std::string entry_header(git_object_t type, std::uint64_t size) {
  std::string h;
  unsigned char c = static_cast<unsigned char>((static_cast<unsigned>(type) << 4) | (size & 15));
  size >>= 4;
  while (size) {
    h.push_back(static_cast<char>(c | 0x80));
    c = static_cast<unsigned char>(size & 0x7f);
    size >>= 7;
  }
  h.push_back(static_cast<char>(c));
  return h;
}

int fail(const std::string& what) {
  git_error_set_str(GIT_ERROR_ODB, what.c_str());
  return -1;
}

}  // namespace

struct PackSink {
  git_odb_backend parent;  // first, so the odb's pointer is the sink's
  std::filesystem::path dir;
  bool open = false;
  bool streaming = false;
  std::string error;
  common::UniqueFd fd;
  std::string tmp;
  std::string buf;  // bytes after `flushed`
  std::uint64_t flushed = 0;
  std::vector<Entry> entries;
  std::unordered_map<RawId, std::size_t, RawIdHash> by_id;
  z_stream z{};
  bool z_ready = false;

  std::uint64_t end() const { return flushed + buf.size(); }

  bool flush() {
    if (buf.empty()) return true;
    if (auto err = common::write_all(fd.get(), buf)) {
      error = "pack write: " + err.message();
      return false;
    }
    flushed += buf.size();
    buf.clear();
    return true;
  }
  void append(const char* p, std::size_t n, std::uint32_t& crc) {
    buf.append(p, n);
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
  }
  // Compresses the bytes into the pack; `finish` ends the entry's zlib stream.
  bool deflate_in(const char* data, std::size_t len, bool finish, std::uint32_t& crc) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(len);
    std::array<char, 64 * 1024> out;
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = ::deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return error = "pack deflate failed", false;
      append(out.data(), out.size() - z.avail_out, crc);
      if (finish ? rc == Z_STREAM_END : z.avail_out != 0) break;
    }
    return buf.size() < kFlushBytes || flush();
  }
  bool begin_entry(git_object_t type, std::uint64_t size, Entry& e) {
    if (!error.empty()) return false;
    if (!z_ready) {
      if (::deflateInit(&z, Z_BEST_SPEED) != Z_OK) return error = "pack deflate init failed", false;
      z_ready = true;
    } else {
      ::deflateReset(&z);
    }
    e = Entry{};
    e.offset = end();
    e.type = type;
    e.size = static_cast<std::size_t>(size);
    const std::string h = entry_header(type, size);
    e.header_len = h.size();
    append(h.data(), h.size(), e.crc);
    return true;
  }
  void record(Entry e, const git_oid* oid) {
    e.id = raw(oid);
    e.end = end();
    if (by_id.contains(e.id)) return rollback(e.offset);
    by_id.emplace(e.id, entries.size());
    entries.push_back(e);
  }
  // Drops everything from `offset` on: an entry whose object turned out to exist, or was abandoned.
  void rollback(std::uint64_t offset) {
    if (offset >= flushed) {
      buf.resize(static_cast<std::size_t>(offset - flushed));
      return;
    }
    buf.clear();
    if (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0 || ::lseek(fd.get(), 0, SEEK_END) < 0)
      error = "pack truncate failed";
    flushed = offset;
  }
  const Entry* find(const git_oid* oid) const {
    if (!open) return nullptr;
    auto it = by_id.find(raw(oid));
    return it == by_id.end() ? nullptr : &entries[it->second];
  }
};

namespace {

PackSink* sink_of(git_odb_backend* b) { return reinterpret_cast<PackSink*>(b); }

int sink_exists(git_odb_backend* b, const git_oid* oid) { return sink_of(b)->find(oid) != nullptr; }
int sink_freshen(git_odb_backend* b, const git_oid* oid) { return sink_of(b)->find(oid) ? 0 : GIT_ENOTFOUND; }

int sink_read_header(std::size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* oid) {
  const Entry* e = sink_of(b)->find(oid);
  if (!e) return GIT_ENOTFOUND;
  *size = e->size;
  *type = e->type;
  return 0;
}

int sink_read(void** data, std::size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* oid) {
  PackSink& s = *sink_of(b);
  const Entry* e = s.find(oid);
  if (!e) return GIT_ENOTFOUND;
  if (!s.flush()) return fail(s.error);
  std::string packed(static_cast<std::size_t>(e->end - e->offset - e->header_len), '\0');
  if (::pread(s.fd.get(), packed.data(), packed.size(), static_cast<off_t>(e->offset + e->header_len)) !=
      static_cast<ssize_t>(packed.size()))
    return fail("pack read failed");
  auto* out = static_cast<char*>(git_odb_backend_data_alloc(b, e->size + 1));
  if (!out) return fail("out of memory");
  uLongf len = e->size;
  if (::uncompress(reinterpret_cast<Bytef*>(out), &len, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) !=
          Z_OK ||
      len != e->size) {
    git_odb_backend_data_free(b, out);
    return fail("pack entry damaged");
  }
  *data = out;
  *size = e->size;
  *type = e->type;
  return 0;
}

int sink_write(git_odb_backend* b, const git_oid* oid, const void* data, std::size_t len, git_object_t type) {
  PackSink& s = *sink_of(b);
  if (!s.open || s.streaming) return GIT_PASSTHROUGH;
  Entry e;
  if (!s.begin_entry(type, len, e) || !s.deflate_in(static_cast<const char*>(data), len, true, e.crc))
    return fail(s.error);
  s.record(e, oid);
  return 0;
}

struct SinkStream {
  git_odb_stream parent;  // first, as above
  PackSink* sink = nullptr;
  Entry entry;
  bool done = false;
};

SinkStream* stream_of(git_odb_stream* st) { return reinterpret_cast<SinkStream*>(st); }

int stream_write(git_odb_stream* st, const char* data, std::size_t len) {
  SinkStream& w = *stream_of(st);
  return w.sink->deflate_in(data, len, false, w.entry.crc) ? 0 : fail(w.sink->error);
}

int stream_finalize(git_odb_stream* st, const git_oid* oid) {
  SinkStream& w = *stream_of(st);
  if (!w.sink->deflate_in(nullptr, 0, true, w.entry.crc)) return fail(w.sink->error);
  w.sink->record(w.entry, oid);
  w.done = true;
  return 0;
}

void stream_free(git_odb_stream* st) {
  std::unique_ptr<SinkStream> w(stream_of(st));
  // Not finalized: the object existed already, or the writer gave up.
  if (!w->done) w->sink->rollback(w->entry.offset);
  w->sink->streaming = false;
}

int sink_writestream(git_odb_stream** out, git_odb_backend* b, git_object_size_t size, git_object_t type) {
  PackSink& s = *sink_of(b);
  if (!s.open || s.streaming) return GIT_PASSTHROUGH;
  auto w = std::make_unique<SinkStream>();
  w->parent.backend = b;
  w->parent.mode = GIT_STREAM_WRONLY;
  w->parent.write = stream_write;
  w->parent.finalize_write = stream_finalize;
  w->parent.free = stream_free;
  w->sink = &s;
  if (!s.begin_entry(type, size, w->entry)) return fail(s.error);
  s.streaming = true;
  *out = &w.release()->parent;
  return 0;
}

void sink_free(git_odb_backend* b) {
  std::unique_ptr<PackSink> s(sink_of(b));
  if (s->z_ready) ::deflateEnd(&s->z);
  if (s->fd.valid()) ::unlink(s->tmp.c_str());
}

// Sets the object count into the header and appends the checksum of everything before it.
std::expected<std::string, std::string> seal_pack(PackSink& s) {
  if (!s.flush()) return std::unexpected(s.error);
  std::string count;
  put_be32(count, static_cast<std::uint32_t>(s.entries.size()));
  if (::pwrite(s.fd.get(), count.data(), 4, 8) != 4) return std::unexpected("pack header write failed");
  common::Digest sha(common::DigestAlgo::Sha1);
  std::vector<char> chunk(kFlushBytes);
  for (std::uint64_t at = 0; at < s.flushed;) {
    const ssize_t n = ::pread(s.fd.get(), chunk.data(), chunk.size(), static_cast<off_t>(at));
    if (n <= 0) return std::unexpected("pack read failed");
    sha.update(chunk.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  std::string trailer = sha.finish();
  if (auto err = common::write_all(s.fd.get(), trailer)) return std::unexpected("pack write: " + err.message());
  return trailer;
}

// The version 2 index: fan-out table, sorted ids, CRCs, offsets (large ones in a table of their own),
// the pack's checksum and the index's own.
std::string build_index(std::vector<Entry> entries, const std::string& pack_sum) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  std::string idx("\377tOc", 4);
  put_be32(idx, 2);
  std::size_t at = 0;
  for (int byte = 0; byte < 256; ++byte) {
    while (at < entries.size() && entries[at].id[0] == byte) ++at;
    put_be32(idx, static_cast<std::uint32_t>(at));
  }
  for (const auto& e : entries) idx.append(reinterpret_cast<const char*>(e.id.data()), kOidLen);
  for (const auto& e : entries) put_be32(idx, e.crc);
  std::vector<std::uint64_t> large;
  for (const auto& e : entries) {
    if (e.offset < 0x80000000ull) {
      put_be32(idx, static_cast<std::uint32_t>(e.offset));
    } else {
      put_be32(idx, 0x80000000u | static_cast<std::uint32_t>(large.size()));
      large.push_back(e.offset);
    }
  }
  for (auto v : large) {
    put_be32(idx, static_cast<std::uint32_t>(v >> 32));
    put_be32(idx, static_cast<std::uint32_t>(v));
  }
  idx += pack_sum;
  common::Digest sha(common::DigestAlgo::Sha1);
  sha.update(idx.data(), idx.size());
  idx += sha.finish();
  return idx;
}

std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::expected<void, std::string> publish(PackSink& s) {
  auto sum = seal_pack(s);
  if (!sum) return std::unexpected(sum.error());
  const std::string idx = build_index(s.entries, *sum);
  const auto base = s.dir / ("pack-" + hex_of(*sum));
  std::string idx_tmp = (s.dir / "tmp_idx_vantro_XXXXXX").string();
  common::UniqueFd ifd(::mkstemp(idx_tmp.data()));
  if (!ifd.valid()) return std::unexpected("pack index create failed");
  // Both are synced before they get their names: a power cut must not leave a named pack without its bytes.
  const bool written = !common::write_all(ifd.get(), idx) && ::fdatasync(ifd.get()) == 0 && ifd.close() == 0;
  // The pack goes first: a reader finds packs by their index.
  if (!written || ::fdatasync(s.fd.get()) != 0 || ::fchmod(s.fd.get(), 0444) != 0 ||
      ::rename(s.tmp.c_str(), (base.string() + ".pack").c_str()) != 0 ||
      ::rename(idx_tmp.c_str(), (base.string() + ".idx").c_str()) != 0) {
    ::unlink(idx_tmp.c_str());
    return std::unexpected("pack publish failed");
  }
  ::chmod((base.string() + ".idx").c_str(), 0444);
  s.fd.close();
  return {};
}

void reset(PackSink& s) {
  if (s.fd.valid()) {
    ::unlink(s.tmp.c_str());
    s.fd.close();
  }
  s.open = false;
  s.entries.clear();
  s.by_id.clear();
  s.buf.clear();
  s.flushed = 0;
  s.error.clear();
}

}  // namespace

std::expected<PackSink*, std::string> attach_pack_sink(git_odb* odb, const std::filesystem::path& dir) {
  auto s = std::make_unique<PackSink>();
  git_odb_init_backend(&s->parent, GIT_ODB_BACKEND_VERSION);
  s->parent.read = sink_read;
  s->parent.read_header = sink_read_header;
  s->parent.write = sink_write;
  s->parent.writestream = sink_writestream;
  s->parent.exists = sink_exists;
  s->parent.freshen = sink_freshen;
  s->parent.free = sink_free;
  s->dir = dir;
  if (git_odb_add_backend(odb, &s->parent, kPriority) != 0) {
    const git_error* e = git_error_last();
    return std::unexpected(e && e->message ? e->message : "libgit2 error");
  }
  return s.release();
}

std::expected<void, std::string> open_pack(PackSink& s) {
  if (s.open) return {};
  std::error_code ec;
  std::filesystem::create_directories(s.dir, ec);
  s.tmp = (s.dir / "tmp_pack_vantro_XXXXXX").string();
  s.fd = common::UniqueFd(::mkstemp(s.tmp.data()));
  if (!s.fd.valid()) return std::unexpected("pack create failed in " + s.dir.string());
  s.buf.assign("PACK", 4);
  put_be32(s.buf, 2);
  put_be32(s.buf, 0);  // the count, set when the pack is sealed
  s.open = true;
  return {};
}

bool pack_open(const PackSink& s) { return s.open; }

std::expected<void, std::string> close_pack(PackSink& s) {
  if (!s.open) return {};
  std::expected<void, std::string> done;
  if (!s.error.empty()) {
    done = std::unexpected(s.error);
  } else if (!s.entries.empty()) {
    done = publish(s);
  }
  reset(s);
  git_odb_refresh(s.parent.odb);
  return done;
}

}  // namespace vantro::objects::detail
