#pragma once
// A pass-through SQLite file layer, made the default while it lives so that the program's own opens go through it.
// A test hooks only the file methods it watches (counting, holding or failing them); each hook calls the layer_*
// function of its method to reach the real file.

#include <sqlite3.h>

#include <new>
#include <string>
#include <type_traits>

namespace vantro::testing {

struct LayerFile {
  sqlite3_file base;
  sqlite3_file* real;
  std::string path;
  int flags;  // as the file was opened with

  bool is_log() const { return (flags & SQLITE_OPEN_WAL) != 0; }
  bool is_main_db() const { return (flags & SQLITE_OPEN_MAIN_DB) != 0; }
};

inline LayerFile& layer_file(sqlite3_file* f) { return *reinterpret_cast<LayerFile*>(f); }
inline sqlite3_file* real_file(sqlite3_file* f) { return layer_file(f).real; }

inline int layer_close(sqlite3_file* f) {
  auto& file = layer_file(f);
  const int rc = file.real->pMethods->xClose(file.real);
  sqlite3_free(file.real);
  file.~LayerFile();
  return rc;
}
inline int layer_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real_file(f)->pMethods->xRead(real_file(f), out, n, at);
}
inline int layer_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  return real_file(f)->pMethods->xWrite(real_file(f), in, n, at);
}
inline int layer_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_file(f)->pMethods->xTruncate(real_file(f), size);
}
inline int layer_sync(sqlite3_file* f, int flags) { return real_file(f)->pMethods->xSync(real_file(f), flags); }
inline int layer_file_size(sqlite3_file* f, sqlite3_int64* out) {
  return real_file(f)->pMethods->xFileSize(real_file(f), out);
}
inline int layer_lock(sqlite3_file* f, int level) { return real_file(f)->pMethods->xLock(real_file(f), level); }
inline int layer_unlock(sqlite3_file* f, int level) { return real_file(f)->pMethods->xUnlock(real_file(f), level); }
inline int layer_check_reserved_lock(sqlite3_file* f, int* out) {
  return real_file(f)->pMethods->xCheckReservedLock(real_file(f), out);
}
inline int layer_file_control(sqlite3_file* f, int op, void* arg) {
  return real_file(f)->pMethods->xFileControl(real_file(f), op, arg);
}
inline int layer_sector_size(sqlite3_file* f) { return real_file(f)->pMethods->xSectorSize(real_file(f)); }
inline int layer_device_characteristics(sqlite3_file* f) {
  return real_file(f)->pMethods->xDeviceCharacteristics(real_file(f));
}
inline int layer_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_file(f)->pMethods->xShmMap(real_file(f), region, size, extend, out);
}
inline int layer_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_file(f)->pMethods->xShmLock(real_file(f), offset, n, flags);
}
inline void layer_shm_barrier(sqlite3_file* f) { real_file(f)->pMethods->xShmBarrier(real_file(f)); }
inline int layer_shm_unmap(sqlite3_file* f, int remove) {
  return real_file(f)->pMethods->xShmUnmap(real_file(f), remove);
}

// The file methods a test watches; those it leaves unset pass straight through.
struct FileHooks {
  decltype(sqlite3_io_methods::xClose) close = nullptr;
  decltype(sqlite3_io_methods::xRead) read = nullptr;
  decltype(sqlite3_io_methods::xWrite) write = nullptr;
  decltype(sqlite3_io_methods::xTruncate) truncate = nullptr;
  decltype(sqlite3_io_methods::xSync) sync = nullptr;
  decltype(sqlite3_io_methods::xFileSize) file_size = nullptr;
  decltype(sqlite3_io_methods::xLock) lock = nullptr;
  decltype(sqlite3_io_methods::xUnlock) unlock = nullptr;
  decltype(sqlite3_io_methods::xCheckReservedLock) check_reserved_lock = nullptr;
  decltype(sqlite3_io_methods::xFileControl) file_control = nullptr;
  decltype(sqlite3_io_methods::xSectorSize) sector_size = nullptr;
  decltype(sqlite3_io_methods::xDeviceCharacteristics) device_characteristics = nullptr;
  decltype(sqlite3_io_methods::xShmMap) shm_map = nullptr;
  decltype(sqlite3_io_methods::xShmLock) shm_lock = nullptr;
  decltype(sqlite3_io_methods::xShmBarrier) shm_barrier = nullptr;
  decltype(sqlite3_io_methods::xShmUnmap) shm_unmap = nullptr;
};

// The methods of the layer's files. Version 2: no memory-mapped access, so every read and write passes through
// the layer.
constexpr sqlite3_io_methods layer_methods(const FileHooks& hooks) {
  const auto either = [](auto mine, auto pass) { return mine != nullptr ? mine : pass; };
  return {2,
          either(hooks.close, layer_close),
          either(hooks.read, layer_read),
          either(hooks.write, layer_write),
          either(hooks.truncate, layer_truncate),
          either(hooks.sync, layer_sync),
          either(hooks.file_size, layer_file_size),
          either(hooks.lock, layer_lock),
          either(hooks.unlock, layer_unlock),
          either(hooks.check_reserved_lock, layer_check_reserved_lock),
          either(hooks.file_control, layer_file_control),
          either(hooks.sector_size, layer_sector_size),
          either(hooks.device_characteristics, layer_device_characteristics),
          either(hooks.shm_map, layer_shm_map),
          either(hooks.shm_lock, layer_shm_lock),
          either(hooks.shm_barrier, layer_shm_barrier),
          either(hooks.shm_unmap, layer_shm_unmap),
          nullptr,
          nullptr};
}

// The default file layer for its lifetime. `methods` must outlive every file opened through it: a connection may
// be closed after the layer is gone. `on_delete`, if given, is told of each file deleted and calls layer_delete.
class SqliteFileLayer {
 public:
  using DeleteFn = int (*)(sqlite3_vfs*, const char*, int);

  SqliteFileLayer(const char* name, const sqlite3_io_methods& methods, DeleteFn on_delete = nullptr)
      : real_(sqlite3_vfs_find(nullptr)), methods_(&methods) {
    vfs_ = *real_;
    vfs_.zName = name;
    vfs_.szOsFile = static_cast<int>(sizeof(LayerFile));
    vfs_.pNext = nullptr;
    vfs_.xOpen = open;
    if (on_delete != nullptr) vfs_.xDelete = on_delete;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SqliteFileLayer() {
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  SqliteFileLayer(const SqliteFileLayer&) = delete;
  SqliteFileLayer& operator=(const SqliteFileLayer&) = delete;

  // Found from its vfs's address, as that vfs keeps the real one's app data for the real methods it shares.
  static SqliteFileLayer& of(sqlite3_vfs* vfs) { return *reinterpret_cast<SqliteFileLayer*>(vfs); }
  sqlite3_vfs* real() const { return real_; }

 private:
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    const auto& layer = of(vfs);
    auto* real = static_cast<sqlite3_file*>(sqlite3_malloc(layer.real_->szOsFile));
    if (real == nullptr) return SQLITE_NOMEM;
    if (const int rc = layer.real_->xOpen(layer.real_, name, real, flags, out_flags); rc != SQLITE_OK) {
      sqlite3_free(real);
      f->pMethods = nullptr;
      return rc;
    }
    new (f) LayerFile{{layer.methods_}, real, name != nullptr ? name : "", flags};
    return SQLITE_OK;
  }

  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_;
  const sqlite3_io_methods* methods_;
};

static_assert(std::is_standard_layout_v<LayerFile> && std::is_standard_layout_v<SqliteFileLayer>);

inline int layer_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  auto* real = SqliteFileLayer::of(vfs).real();
  return real->xDelete(real, name, sync_dir);
}

}  // namespace vantro::testing
