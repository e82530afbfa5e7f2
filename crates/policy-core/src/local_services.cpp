// Clients of the servers a developer runs here. The host must be this machine's, named in the line (psql and mysql
// otherwise take one from the environment or their settings); names of databases and users are plain words, so no
// connection string can point elsewhere; and what is sent only reads.
#include "local_services.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "read_only_sql.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

bool local_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

bool plain_name(std::string_view w) {
  return !w.empty() && !w.starts_with('-') &&
         std::all_of(w.begin(), w.end(), [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.'; });
}

bool digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool in_words(std::string_view list, std::string_view word) {
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(' ', at), list.size());
    if (list.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

struct Given {
  std::string option;  // "-h" or "--host"
  std::string value;
};

// Each option that takes a value (`valued`: "-h --host ..."), with its value given apart, written on ("-hx") or
// after "=", and the operands. Nothing when a valued option has no value.
std::optional<std::pair<std::vector<Given>, std::vector<std::string>>> split_words(std::span<const std::string> words,
                                                                                   std::string_view valued) {
  std::vector<Given> given;
  std::vector<std::string> operands;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w.starts_with("--")) {
      const std::size_t eq = w.find('=');
      const std::string name = w.substr(0, eq);
      if (!in_words(valued, name)) continue;
      if (eq != std::string::npos) given.push_back({name, w.substr(eq + 1)});
      else if (++k < words.size()) given.push_back({name, words[k]});
      else return std::nullopt;
      continue;
    }
    if (w.size() < 2 || w[0] != '-') {
      operands.push_back(w);
      continue;
    }
    // A cluster of letters; the first that takes a value takes the rest of the word, or the next word.
    for (std::size_t at = 1; at < w.size(); ++at) {
      const std::string name = std::string("-") + w[at];
      if (!in_words(valued, name)) continue;
      if (at + 1 < w.size()) given.push_back({name, w.substr(at + 1)});
      else if (++k < words.size()) given.push_back({name, words[k]});
      else return std::nullopt;
      break;
    }
  }
  return std::pair{std::move(given), std::move(operands)};
}

// psql's listings of databases, tables, schemas, roles and functions: one command with a plain pattern at most.
bool psql_listing(std::string_view text) {
  if (!text.starts_with('\\')) return false;
  const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
  std::string_view command = text.substr(1, end - 1);
  if (command.ends_with('+')) command.remove_suffix(1);
  if (!in_words("d dt dn di dv dm ds df du dg dT dx dE db l conninfo", command)) return false;
  const std::size_t arg = text.find_first_not_of(" \t", end);
  if (arg == std::string_view::npos) return true;
  const std::string_view pattern = text.substr(arg);
  return std::all_of(pattern.begin(), pattern.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '_' || c == '.' || c == '*'; });
}

// psql -h LOCAL [-p PORT] [-U USER] [-d DB] (-c TEXT)... [DB [USER]], or -l.
bool psql_reads(std::span<const std::string> words) {
  const auto split = split_words(words, "-h --host -p --port -U --username -d --dbname -c --command -F -R");
  if (!split) return false;
  bool host = false, text = false;
  for (const auto& [option, value] : split->first) {
    if (option == "-h" || option == "--host") host = local_host(value);
    if ((option == "-p" || option == "--port") && !digits(value)) return false;
    if ((option == "-U" || option == "--username" || option == "-d" || option == "--dbname") && !plain_name(value))
      return false;
    if (option == "-c" || option == "--command") {
      if (!read_only_server_sql(value) && !psql_listing(value)) return false;
      text = true;
    }
  }
  const bool lists =
      std::any_of(words.begin(), words.end(), [](std::string_view w) { return w == "-l" || w == "--list"; });
  return host && (text || lists) && split->second.size() <= 2 &&
         std::all_of(split->second.begin(), split->second.end(), plain_name);
}

// mysql -h LOCAL [-P PORT] [-u USER] [-D DB] -e TEXT... [DB].
bool mysql_reads(std::span<const std::string> words) {
  const auto split = split_words(words, "-h --host -P --port -u --user -D --database -e --execute");
  if (!split) return false;
  bool host = false, text = false;
  for (const auto& [option, value] : split->first) {
    if (option == "-h" || option == "--host") host = local_host(value);
    if ((option == "-P" || option == "--port") && !digits(value)) return false;
    if ((option == "-u" || option == "--user" || option == "-D" || option == "--database") && !plain_name(value))
      return false;
    if ((option == "-D" || option == "--database") && value == "mysql") return false;  // the accounts' schema
    if (option == "-e" || option == "--execute") {
      if (!read_only_server_sql(value)) return false;
      text = true;
    }
  }
  return host && text && split->second.size() <= 1 &&
         std::all_of(split->second.begin(), split->second.end(),
                     [](std::string_view w) { return plain_name(w) && w != "mysql"; });
}

// Redis commands that read keys and the server's state; CONFIG GET would show the password, MIGRATE sends keys
// elsewhere, and the rest change what the server holds.
constexpr std::string_view kRedisReads =
    "ping info get mget keys scan type ttl pttl exists strlen getrange hget hgetall hkeys hvals hlen hexists hmget "
    "hscan llen lrange lindex scard smembers sismember sscan zcard zrange zrangebyscore zrevrange zscore zrank zcount "
    "zscan xlen xrange xrevrange dbsize time lastsave echo";

// redis-cli [-h LOCAL] [-p PORT] [-n DB] COMMAND ARGS..., or --scan.
bool redis_reads(std::span<const std::string> words) {
  const auto split = split_words(words, "-h -p -n --pattern --count");
  if (!split) return false;
  for (const auto& [option, value] : split->first) {
    if (option == "-h" && !local_host(value)) return false;
    if ((option == "-p" || option == "-n" || option == "--count") && !digits(value)) return false;
  }
  if (split->second.empty()) return std::find(words.begin(), words.end(), "--scan") != words.end();
  return in_words(kRedisReads, common::ascii_lower(split->second[0]));
}

// nc -z LOCAL PORT...: whether the ports take a connection; nothing is sent.
bool nc_probes(std::span<const std::string> words) {
  const auto split = split_words(words, "-w");
  if (!split || split->second.empty() || !local_host(split->second[0])) return false;
  const bool probe = std::any_of(words.begin(), words.end(), [](std::string_view w) {
    return w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('z') != std::string_view::npos;
  });
  return probe && std::all_of(split->second.begin() + 1, split->second.end(), [](std::string_view p) {
           const std::size_t dash = p.find('-');
           return dash == std::string_view::npos ? digits(p) : digits(p.substr(0, dash)) && digits(p.substr(dash + 1));
         });
}

// grpcurl [-plaintext] LOCAL:PORT list|describe [SYMBOL]: the service's own description of itself.
bool grpcurl_describes(std::span<const std::string> words) {
  const auto split = split_words(words, "-max-time -connect-timeout -proto -import-path -protoset");
  if (!split || split->second.size() < 2 || split->second.size() > 3) return false;
  const std::string& address = split->second[0];
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || !local_host(std::string_view(address).substr(0, colon)) ||
      !digits(std::string_view(address).substr(colon + 1)))
    return false;
  if (split->second[1] != "list" && split->second[1] != "describe") return false;
  return split->second.size() == 2 || std::all_of(split->second[2].begin(), split->second[2].end(), [](char c) {
           return is_ascii_alnum(c) || c == '_' || c == '.' || c == '/';
         });
}

}  // namespace

bool is_local_service_client(std::string_view program) {
  return in_words("psql mysql mariadb redis-cli nc grpcurl", program);
}

bool queries_local_service(std::string_view program, std::span<const std::string> words) {
  if (program == "psql") return psql_reads(words);
  if (program == "mysql" || program == "mariadb") return mysql_reads(words);
  if (program == "redis-cli") return redis_reads(words);
  if (program == "nc") return nc_probes(words);
  if (program == "grpcurl") return grpcurl_describes(words);
  return false;
}

}  // namespace vantro::policy_core
