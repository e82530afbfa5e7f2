// One attachment through the resumable upload: digest first, so that content the daemon already holds is
// never sent, and a session it kept from an interrupted upload continues where it stopped.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "replies.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"

namespace vantro::desktop::remote {
namespace {

constexpr std::size_t kDigestBuffer = 1 << 20;
constexpr std::size_t kChunkSize = 8 << 20;

std::string reason() { return std::strerror(errno); }

std::expected<std::string, std::string> sha256_of(std::ifstream& in) {
  common::Digest digest;
  std::vector<char> buffer(kDigestBuffer);
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (in.bad()) return std::unexpected("计算附件摘要失败：" + reason());
    if (got <= 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
  }
  return digest.finish_hex();
}

}  // namespace

// The session steps after the digest: nothing sent when the daemon holds the content, else chunks read by
// `read_at` (the bytes from an offset, at most one chunk; empty at the end) from the daemon's offset on.
template <class ReadAt>
std::expected<daemon_wire::UploadedObject, std::string> send_content(const RemoteEngine& engine,
                                                                     const std::string& digest, std::uint64_t size,
                                                                     ReadAt read_at) {
  auto state = engine.create_upload(digest, size);
  if (!state) return std::unexpected(state.error());
  if (state->object_id) return daemon_wire::UploadedObject{*state->object_id, size};
  if (!state->upload_id) return std::unexpected(std::string("daemon 未返回 upload id"));
  const std::string& upload_id = *state->upload_id;
  // It goes into the paths of the next requests, which carry the device token.
  if (!path_segment_safe(upload_id)) return std::unexpected("daemon 返回的 upload id 无效：" + upload_id);
  std::uint64_t offset = state->received;
  while (offset < size) {
    auto chunk = read_at(offset);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    auto next = engine.upload_chunk(upload_id, offset, *chunk);
    if (!next) {
      engine.delete_upload(upload_id);
      return std::unexpected(next.error());
    }
    offset = *next;
  }
  return engine.complete_upload(upload_id);
}

std::expected<daemon_wire::UploadedObject, std::string> RemoteEngine::upload_file(
    const std::filesystem::path& path) const {
  // Opening a FIFO or a device could block or never end; only a regular file is read.
  std::error_code kind_error;
  if (!std::filesystem::is_regular_file(path, kind_error) && !kind_error)
    return std::unexpected("读取附件失败：" + path.string() + " 不是普通文件");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("读取附件失败：" + reason());
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected("读取附件信息失败：" + error.message());
  auto digest = sha256_of(in);
  if (!digest) return std::unexpected(digest.error());
  std::optional<std::ifstream> chunks;
  std::string buffer;
  return send_content(*this, *digest, size, [&](std::uint64_t offset) -> std::expected<std::string, std::string> {
    if (!chunks) {
      chunks.emplace(path, std::ios::binary);
      if (!*chunks) return std::unexpected("重新打开附件失败：" + reason());
      buffer.resize(kChunkSize);
    }
    chunks->clear();
    if (!chunks->seekg(static_cast<std::streamoff>(offset))) return std::unexpected("恢复附件上传失败：" + reason());
    chunks->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (chunks->bad()) return std::unexpected("读取附件分块失败：" + reason());
    return buffer.substr(0, static_cast<std::size_t>(chunks->gcount()));
  });
}

std::expected<daemon_wire::UploadedObject, std::string> RemoteEngine::upload_bytes(const std::string& bytes) const {
  return send_content(*this, common::sha256_hex(bytes), bytes.size(),
                      [&](std::uint64_t offset) -> std::expected<std::string, std::string> {
                        return bytes.substr(static_cast<std::size_t>(offset), kChunkSize);
                      });
}

}  // namespace vantro::desktop::remote
