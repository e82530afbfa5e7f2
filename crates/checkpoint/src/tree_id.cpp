#include "tree_id.hpp"

#include <git2.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace vantro::checkpoint::detail {
namespace {

std::string_view mode_text(objects::TreeEntryKind kind) {
  switch (kind) {
    case objects::TreeEntryKind::Executable: return "100755";
    case objects::TreeEntryKind::Tree: return "40000";
    case objects::TreeEntryKind::Symlink: return "120000";
    case objects::TreeEntryKind::File: break;
  }
  return "100644";
}

// Git orders a tree's entries by name, a directory's name compared as if it ended in "/".
bool git_order(const objects::TreeEntry* a, const objects::TreeEntry* b) {
  const std::string_view x = a->name, y = b->name;
  const std::size_t n = std::min(x.size(), y.size());
  if (int c = x.substr(0, n).compare(y.substr(0, n)); c != 0) return c < 0;
  auto next = [n](std::string_view s, const objects::TreeEntry* e) -> unsigned char {
    if (s.size() > n) return static_cast<unsigned char>(s[n]);
    return e->kind == objects::TreeEntryKind::Tree ? '/' : '\0';
  };
  return next(x, a) < next(y, b);
}

}  // namespace

std::optional<objects::ObjectId> tree_id_of(const std::vector<objects::TreeEntry>& entries) {
  std::vector<const objects::TreeEntry*> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.push_back(&e);
  std::sort(order.begin(), order.end(), git_order);
  std::string body;
  body.reserve(entries.size() * 48);
  for (const auto* e : order) {
    git_oid oid;
    if (e->id.algo != objects::ObjectAlgo::GitSha1 || e->id.hex.size() != GIT_OID_HEXSZ ||
        git_oid_fromstrn(&oid, e->id.hex.data(), e->id.hex.size()) != 0)
      return std::nullopt;
    body += mode_text(e->kind);
    body.push_back(' ');
    body += e->name;
    body.push_back('\0');
    body.append(reinterpret_cast<const char*>(oid.id), GIT_OID_RAWSZ);
  }
  git_oid id;
  if (git_odb_hash(&id, body.data(), body.size(), GIT_OBJECT_TREE) != 0) return std::nullopt;
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return objects::ObjectId{objects::ObjectAlgo::GitSha1, std::string(hex, GIT_OID_HEXSZ)};
}

}  // namespace vantro::checkpoint::detail
