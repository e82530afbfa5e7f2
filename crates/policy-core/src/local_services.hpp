#pragma once
// Clients of the servers a developer runs on this machine (databases, caches, RPC services), given queries that
// only read and print.
#include <span>
#include <string>
#include <string_view>

namespace vantro::policy_core {

// Whether `program` is one of these clients (psql, mysql, mariadb, redis-cli, nc, grpcurl).
bool is_local_service_client(std::string_view program);

// Whether the words after the program reach only this machine (the host named is its own) and only read: SQL that
// read_only_server_sql accepts, psql's listings, redis's reading commands, a port probe, a service's description.
bool queries_local_service(std::string_view program, std::span<const std::string> words);

}  // namespace vantro::policy_core
