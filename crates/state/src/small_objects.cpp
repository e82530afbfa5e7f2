#include "vantro/state/small_objects.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantro/common/digest.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/store/limits.hpp"

namespace vantro::state {

namespace {

using objects::ObjectError;
using objects::ObjectId;
template <class T>
using ObjResult = std::expected<T, ObjectError>;
using SqlConnection = store::sqlite::Connection;

// A full disk stays one, so that the turn says so as it does for an object file that did not fit.
ObjectError backend(const store::sqlite::SqliteError& e) {
  if (e.is_disk_full())
    return ObjectError::Io{std::error_code(ENOSPC, std::generic_category()),
                           {},
                           e.path.empty() ? std::string("the state database") : e.path};
  return ObjectError::Backend{"state.db: " + e.message()};
}

std::int64_t nanoseconds_of(common::Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

common::Clock::WallTime wall_time_of(std::int64_t ns) {
  return common::Clock::WallTime{
      std::chrono::duration_cast<common::Clock::WallTime::duration>(std::chrono::nanoseconds{ns})};
}

// The first column of the row `sql` finds for the object, read by `take`; none when there is no row.
template <class T, class Take>
ObjResult<std::optional<T>> look_up(SqlConnection& conn, std::string_view sql, const ObjectId& id, Take take) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(backend(stmt.error()));
  if (auto b = (*stmt)->bind(":id", id.hex); !b) return std::unexpected(backend(b.error()));
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(backend(row.error()));
  if (!*row) return std::optional<T>{};
  auto value = take(**stmt);
  if (!value) return std::unexpected(backend(value.error()));
  return std::optional<T>(std::move(*value));
}

// Storing content again refreshes its write time, as a file store's put does: a collection that listed it
// as old keeps it.
ObjResult<void> insert(SqlConnection& conn, const common::Clock& clock, const ObjectId& id, std::string_view bytes) {
  auto stmt = conn.prepare_cached(
      "INSERT INTO small_object (object_id, bytes, written_at) VALUES (:id, :bytes, :at)"
      " ON CONFLICT (object_id) DO UPDATE SET written_at = excluded.written_at");
  if (!stmt) return std::unexpected(backend(stmt.error()));
  if (auto b = (*stmt)->bind(":id", id.hex); !b) return std::unexpected(backend(b.error()));
  if (auto b = (*stmt)->bind(":at", nanoseconds_of(clock.now())); !b) return std::unexpected(backend(b.error()));
  if (auto b = (*stmt)->bind_blob(":bytes", bytes); !b) return std::unexpected(backend(b.error()));
  if (auto done = (*stmt)->execute(); !done) return std::unexpected(backend(done.error()));
  return {};
}

ObjResult<std::int64_t> execute_for(SqlConnection& conn, std::string_view sql, const ObjectId& id,
                                    std::optional<std::int64_t> cutoff = std::nullopt) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(backend(stmt.error()));
  if (auto b = (*stmt)->bind(":id", id.hex); !b) return std::unexpected(backend(b.error()));
  if (cutoff)
    if (auto b = (*stmt)->bind(":cutoff", *cutoff); !b) return std::unexpected(backend(b.error()));
  auto changed = (*stmt)->execute();
  if (!changed) return std::unexpected(backend(changed.error()));
  return *changed;
}

ObjResult<std::vector<objects::ListedObject>> listed_rows(SqlConnection& conn) {
  auto stmt = conn.prepare_cached("SELECT object_id, length(bytes), written_at FROM small_object");
  if (!stmt) return std::unexpected(backend(stmt.error()));
  std::vector<objects::ListedObject> rows;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(backend(row.error()));
    if (!*row) return rows;
    auto hex = (*stmt)->text(0);
    auto size = (*stmt)->int64(1);
    auto at = (*stmt)->int64(2);
    if (!hex || !size || !at) return std::unexpected(ObjectError::Backend{"state.db: unreadable small_object row"});
    rows.push_back({ObjectId{objects::ObjectAlgo::Sha256, std::string(*hex)}, static_cast<std::uint64_t>(*size),
                    wall_time_of(*at)});
  }
}

}  // namespace

// Reads go through a connection of their own: an object may be opened on any thread, also while another
// thread holds the handle's lock and waits for that read (a long projection hands its rows off so).
struct SmallObjectStore::Reader {
  std::mutex mutex;
  std::optional<SqlConnection> conn;
  std::string path;

  template <class F>
  auto with(F&& op) -> std::invoke_result_t<F, SqlConnection&> {
    std::lock_guard lock(mutex);
    if (!conn) {
      auto opened = SqlConnection::open(path, store::sqlite::OpenMode::read_only);
      if (!opened) return std::unexpected(backend(opened.error()));
      if (auto r = opened->set_busy_timeout(static_cast<int>(store::kBusyTimeout.count())); !r)
        return std::unexpected(backend(r.error()));
      conn = std::move(*opened);
    }
    return std::forward<F>(op)(*conn);
  }
};

SmallObjectStore::SmallObjectStore(StateDb db, std::shared_ptr<const objects::ObjectStore> files)
    : db_(std::move(db)), files_(std::move(files)), reader_(std::make_shared<Reader>()) {
  db_.with([&](auto& conn, auto&) { reader_->path = conn.file_path(); });
}

ObjResult<ObjectId> SmallObjectStore::put(std::string_view bytes) const {
  if (bytes.size() > kSmallObjectBytes || algo() != objects::ObjectAlgo::Sha256) return files_->put(bytes);
  ObjectId id{objects::ObjectAlgo::Sha256, common::sha256_hex(bytes)};
  auto stored = db_.with_joined([&](auto& conn, auto& clock) { return insert(conn, clock, id, bytes); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return id;
}

ObjResult<ObjectId> SmallObjectStore::put_stream(const std::filesystem::path& path) const {
  return files_->put_stream(path);
}

ObjResult<std::unique_ptr<objects::ObjectReader>> SmallObjectStore::open(const ObjectId& id) const {
  if (auto ok = check_algo(id); !ok) return std::unexpected(ok.error());
  auto found = reader_->with([&](auto& conn) {
    return look_up<std::string>(conn, "SELECT bytes FROM small_object WHERE object_id = :id", id,
                                [](store::sqlite::Statement& stmt) -> store::sqlite::Result<std::string> {
                                  auto bytes = stmt.blob(0);
                                  if (!bytes) return std::unexpected(bytes.error());
                                  return std::string(*bytes);
                                });
  });
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return objects::bytes_reader(std::move(**found));
  return files_->open(id);
}

ObjResult<bool> SmallObjectStore::exists(const ObjectId& id) const {
  auto got = size(id);
  if (got) return true;
  if (got.error().is<ObjectError::NotFound>()) return false;
  return std::unexpected(std::move(got.error()));
}

ObjResult<std::uint64_t> SmallObjectStore::size(const ObjectId& id) const {
  if (auto ok = check_algo(id); !ok) return std::unexpected(ok.error());
  auto found = reader_->with([&](auto& conn) {
    return look_up<std::uint64_t>(conn, "SELECT length(bytes) FROM small_object WHERE object_id = :id", id,
                                  [](store::sqlite::Statement& stmt) -> store::sqlite::Result<std::uint64_t> {
                                    auto length = stmt.int64(0);
                                    if (!length) return std::unexpected(length.error());
                                    return static_cast<std::uint64_t>(*length);
                                  });
  });
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return **found;
  return files_->size(id);
}

// The rows are read first and visited after the lock is given back: a visitor may use the database.
ObjResult<void> SmallObjectStore::list(const objects::ObjectVisitor& visit) const {
  if (auto files = files_->list(visit); !files) return files;
  auto rows = reader_->with([](auto& conn) { return listed_rows(conn); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows)
    if (auto r = visit(row); !r) return r;
  return {};
}

ObjResult<bool> SmallObjectStore::remove(const ObjectId& id) const {
  if (auto ok = check_algo(id); !ok) return std::unexpected(ok.error());
  auto rows = db_.with_joined(
      [&](auto& conn, auto&) { return execute_for(conn, "DELETE FROM small_object WHERE object_id = :id", id); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto file = files_->remove(id);
  if (!file) return std::unexpected(std::move(file.error()));
  return *rows > 0 || *file;
}

ObjResult<objects::AgedRemoval> SmallObjectStore::remove_if_older(const ObjectId& id,
                                                                  std::chrono::system_clock::time_point cutoff) const {
  if (auto ok = check_algo(id); !ok) return std::unexpected(ok.error());
  auto row = db_.with_joined([&](auto& conn, auto&) -> ObjResult<std::optional<objects::AgedRemoval>> {
    auto removed = execute_for(conn, "DELETE FROM small_object WHERE object_id = :id AND written_at <= :cutoff", id,
                               nanoseconds_of(cutoff));
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (*removed > 0) return objects::AgedRemoval::removed;
    auto fresh = look_up<bool>(conn, "SELECT 1 FROM small_object WHERE object_id = :id", id,
                               [](store::sqlite::Statement&) -> store::sqlite::Result<bool> { return true; });
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    if (*fresh) return objects::AgedRemoval::kept_fresh;
    return std::nullopt;
  });
  if (!row) return std::unexpected(std::move(row.error()));
  if (*row) return **row;
  return files_->remove_if_older(id, cutoff);
}

ObjResult<std::uint64_t> SmallObjectStore::remove_stale_temporaries(
    std::chrono::system_clock::time_point cutoff) const {
  return files_->remove_stale_temporaries(cutoff);
}

}  // namespace vantro::state
