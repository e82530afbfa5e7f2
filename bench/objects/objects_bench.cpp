// Object store throughput against the plain file operations it is built from, and the Git store's
// blob write against the git program. Objects live under $VANTRO_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vantro/common/hex.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/objects/git_object_store.hpp"

namespace fs = std::filesystem;
using vantro::objects::FsObjectStore;
using vantro::objects::GitObjectStore;

namespace {

fs::path bench_dir(const char* name) {
  const char* base = std::getenv("VANTRO_BENCH_DIR");
  std::string tmpl = (fs::path(base ? base : "/tmp") / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

std::string payload(std::size_t size) {
  std::string s(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// Makes every iteration store new content, so no write is skipped as already present.
void stamp(std::string& s, std::uint64_t n) { std::memcpy(s.data(), &n, sizeof n); }

void write_file_plain(const fs::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (std::size_t done = 0; done < bytes.size();)
    done += static_cast<std::size_t>(::write(fd, bytes.data() + done, bytes.size() - done));
  ::fsync(fd);
  ::close(fd);
}

std::string read_file_plain(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  std::string out;
  char buf[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// A store in use has its 256 fan-out folders; the first write into a new one pays an extra fsync.
void make_fan_out(const fs::path& root) {
  for (unsigned b = 0; b < 256; ++b) {
    std::string name;
    vantro::common::append_hex(name, static_cast<unsigned char>(b));
    fs::create_directories(root / name);
  }
}

void BM_FsPut(benchmark::State& state) {
  auto dir = bench_dir("fs-put");
  auto store = FsObjectStore::create(dir).value();
  make_fan_out(dir);
  auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    stamp(bytes, ++n);
    benchmark::DoNotOptimize(store.put(bytes).value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}

// A young store, as a new home has: most puts open a fan-out folder (about 100 of the 256 in 128 puts).
void BM_FsPutYoungStore(benchmark::State& state) {
  auto dir = bench_dir("fs-put-young");
  auto store = FsObjectStore::create(dir).value();
  auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    stamp(bytes, ++n);
    benchmark::DoNotOptimize(store.put(bytes).value());
  }
  fs::remove_all(dir);
}

void BM_PlainWriteFsync(benchmark::State& state) {
  auto dir = bench_dir("plain-write");
  auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    stamp(bytes, ++n);
    write_file_plain(dir / std::to_string(n), bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}

// The same durable protocol by hand: write, fsync, rename into place, fsync of the folder.
void BM_PlainDurableRename(benchmark::State& state) {
  auto dir = bench_dir("plain-durable");
  auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    stamp(bytes, ++n);
    write_file_plain(dir / "tmp", bytes);
    fs::rename(dir / "tmp", dir / std::to_string(n));
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(d);
    ::close(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}

void BM_FsRead(benchmark::State& state) {
  auto dir = bench_dir("fs-read");
  auto store = FsObjectStore::create(dir).value();
  auto id = store.put(payload(static_cast<std::size_t>(state.range(0)))).value();
  for (auto _ : state) benchmark::DoNotOptimize(store.read(id).value());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}

void BM_PlainRead(benchmark::State& state) {
  auto dir = bench_dir("plain-read");
  write_file_plain(dir / "f", payload(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(read_file_plain(dir / "f"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Peak resident memory added by streaming a 1 GiB file into the store.
void BM_FsPutStream1GiB(benchmark::State& state) {
  auto dir = bench_dir("fs-stream");
  auto store = FsObjectStore::create(dir / "objects").value();
  const auto src = dir / "big.bin";
  {
    auto chunk = payload(1 << 20);
    std::ofstream out(src, std::ios::binary);
    for (int i = 0; i < 1024; ++i) {
      stamp(chunk, static_cast<std::uint64_t>(i));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  long growth = 0, peak = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // reset the peak to the current size
    long before = vm_hwm_kib();
    auto id = store.put_stream(src).value();
    growth = std::max(growth, vm_hwm_kib() - before);
    peak = std::max(peak, vm_hwm_kib());
    state.PauseTiming();
    (void)store.remove(id);
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(growth);
  state.counters["peak_rss_KiB"] = static_cast<double>(peak);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{1} << 30));
  fs::remove_all(dir);
}

void BM_GitWriteBlobStream(benchmark::State& state) {
  auto dir = bench_dir("git-blob");
  auto store = GitObjectStore::open(dir / "repo.git").value();
  const auto src = dir / "data.bin";
  auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stamp(bytes, ++n);
    std::ofstream(src, std::ios::binary | std::ios::trunc) << bytes;
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->write_blob_stream(src).value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}

void BM_GitProgramHashObject(benchmark::State& state) {
  auto dir = bench_dir("git-prog");
  auto store = GitObjectStore::open(dir / "repo.git").value();  // the same kind of repository
  const auto src = dir / "data.bin";
  const std::string cmd =
      "git --git-dir='" + (dir / "repo.git").string() + "' hash-object -w --stdin < '" + src.string() + "' > /dev/null";
  auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stamp(bytes, ++n);
    std::ofstream(src, std::ios::binary | std::ios::trunc) << bytes;
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("git hash-object failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t k64MiB = 64 << 20;

// One snapshot's new objects: `range(0)` blobs of 1 KiB and the tree naming them, made durable as `range(1)` says:
// 0 not at all, 1 by one sync_written after the writes (a batch of file syncs, then their folders), 2 by a sync of
// each object and its folder as it is written (what libgit2's fsync option does for every loose object), 3 by one
// syncfs of the whole file system after the writes.
void BM_GitSnapshotObjectsDurable(benchmark::State& state) {
  auto dir = bench_dir("git-round");
  auto store = GitObjectStore::open(dir / "repo.git").value();
  auto bytes = payload(kKiB);
  const auto objects = dir / "repo.git" / "objects";
  auto each = [&](const vantro::objects::ObjectId& id) {
    const auto file = objects / id.hex.substr(0, 2) / id.hex.substr(2);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    int dfd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
  };
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::vector<vantro::objects::TreeEntry> entries;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      stamp(bytes, ++n);
      auto id = store->write_blob(bytes).value();
      if (state.range(1) == 2) each(id);
      std::string name = "f";  // GCC 12 misreads "f" + std::to_string(i) as an overlapping copy (-Wrestrict)
      name += std::to_string(i);
      entries.push_back({std::move(name), std::move(id)});
    }
    auto tree = store->write_tree(entries).value();
    if (state.range(1) == 2) each(tree);
    if (state.range(1) == 1) benchmark::DoNotOptimize(store->sync_written().has_value());
    if (state.range(1) == 3) {
      int dfd = ::open(objects.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::syncfs(dfd);
      ::close(dfd);
    }
  }
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_FsPut)->Arg(kKiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FsPutYoungStore)->Arg(kKiB)->Iterations(128)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainWriteFsync)->Arg(kKiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainDurableRename)->Arg(kKiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FsRead)->Arg(kKiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Arg(kKiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FsPutStream1GiB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitWriteBlobStream)->Arg(kKiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GitProgramHashObject)->Arg(kKiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GitSnapshotObjectsDurable)
    ->ArgsProduct({{4, 64}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
