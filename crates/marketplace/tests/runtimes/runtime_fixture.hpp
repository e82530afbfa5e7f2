#pragma once
// A loopback publisher for runtime tests: a Node.js-style index with SHASUMS256.txt, release listings, a model
// listing and the archives they name (tar.gz, tar.xz and zip built in memory), a second origin for redirects and
// a route that stalls until the test ends.

#include <archive.h>
#include <archive_entry.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/marketplace/runtimes/platform.hpp"
#include "vantro/testing/http_server.hpp"

namespace vantro::marketplace::runtimes::test {

struct Member {
  std::string path;
  std::string content;  // file content, or a link's target
  bool symlink = false;
  unsigned perm = 0755;
};

enum class Kind { tar_gz, tar_xz, zip };

inline std::string make_archive(Kind kind, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  if (kind == Kind::zip) {
    archive_write_set_format_zip(a);
  } else {
    if (kind == Kind::tar_gz) archive_write_add_filter_gzip(a);
    if (kind == Kind::tar_xz) archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
  }
  return marketplace::test::write_archive_to_memory(a, [&](archive* w) {
    for (const auto& m : members) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, m.path.c_str());
      archive_entry_set_perm(entry, m.perm);
      if (m.symlink) {
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, m.content.c_str());
      } else {
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
      }
      archive_write_header(w, entry);
      if (!m.symlink && !m.content.empty()) archive_write_data(w, m.content.data(), m.content.size());
      archive_entry_free(entry);
    }
  });
}

using marketplace::test::slurp;

// The publishers' names for this host's builds (the tests run on Linux x86_64 or aarch64).
inline bool host_is_arm() { return host_platform().arch == "aarch64"; }
inline std::string host_node_dir(const std::string& version) {
  return "node-" + version + (host_is_arm() ? "-linux-arm64" : "-linux-x64");
}
inline std::string host_ffmpeg_asset(const std::string& tag) {
  return "ffmpeg-" + tag + (host_is_arm() ? "-linuxarm64-gpl" : "-linux64-gpl") + ".tar.xz";
}
inline std::string host_python_asset() {
  return std::string("cpython-3.12+2024-") + (host_is_arm() ? "aarch64" : "x86_64") +
         "-unknown-linux-gnu-install_only.tar.gz";
}

using common::sha256_hex;

// Two loopback origins. Files are served from `files` by path on the first; routes can be added before start().
class Publisher {
 public:
  Publisher() {
    main.http().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    main.http().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (auto it = redirects.find(req.path); it != redirects.end()) {
        res.set_redirect(it->second);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (stalls.count(req.path) == 0) return httplib::Server::HandlerResponse::Unhandled;
      // Announces a body and then sends nothing until the test ends.
      res.set_content_provider(1'000'000, "application/octet-stream", [this](size_t, size_t, httplib::DataSink&) {
        std::unique_lock held(mutex_);
        ++stalled_;
        released_.notify_all();
        released_.wait(held, [this] { return released; });
        return false;
      });
      return httplib::Server::HandlerResponse::Handled;
    });
    other.http().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
  }
  ~Publisher() {
    {
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
    main.stop();
    other.stop();
  }

  void start() {
    other.start();
    main.start();
  }
  std::string base() const { return main.url(""); }
  std::string elsewhere(const std::string& path) const { return other.url(path); }

  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files[path] = std::move(body);
  }
  void unserve(const std::string& path) {
    std::lock_guard lock(mutex_);
    files.erase(path);
  }
  void redirect(const std::string& path, std::string to) {
    std::lock_guard lock(mutex_);
    redirects[path] = std::move(to);
  }
  void reset_routes() {
    std::lock_guard lock(mutex_);
    redirects.clear();
    stalls.clear();
  }
  void stall(const std::string& path) {
    std::lock_guard lock(mutex_);
    stalls[path] = true;
  }
  // Returns once a stalled route has sent its head and holds the body back.
  void wait_until_stalled() {
    std::unique_lock held(mutex_);
    released_.wait(held, [this] { return stalled_ > 0; });
  }

  vantro::testing::TestServer main;
  vantro::testing::TestServer other;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
  int stalled_ = 0;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> redirects;
  std::map<std::string, bool> stalls;
};

}  // namespace vantro::marketplace::runtimes::test
