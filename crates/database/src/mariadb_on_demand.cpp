// The MariaDB client calls the db tool makes, defined here and forwarded to libmariadb opened on first use: a
// MySQL query is rare, and start-up would otherwise map and relocate the client library. Without the library
// (a package dependency) the program stops at its first MySQL connection, as it would have at start had it
// been linked.
#include <mysql.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& libmariadb() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libmariadb.so.3");
  return opened;
}

}  // namespace

#define VANTRO_REAL(name) static auto* const fn = libmariadb().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

my_bool mariadb_connection(MYSQL* a0) {
  VANTRO_REAL(mariadb_connection);
  return fn(a0);
}
int mariadb_stmt_execute_direct(MYSQL_STMT* a0, const char* a1, size_t a2) {
  VANTRO_REAL(mariadb_stmt_execute_direct);
  return fn(a0, a1, a2);
}
void mysql_close(MYSQL* a0) {
  VANTRO_REAL(mysql_close);
  fn(a0);
}
unsigned int mysql_errno(MYSQL* a0) {
  VANTRO_REAL(mysql_errno);
  return fn(a0);
}
const char* mysql_error(MYSQL* a0) {
  VANTRO_REAL(mysql_error);
  return fn(a0);
}
MYSQL_FIELD* mysql_fetch_fields(MYSQL_RES* a0) {
  VANTRO_REAL(mysql_fetch_fields);
  return fn(a0);
}
void mysql_free_result(MYSQL_RES* a0) {
  VANTRO_REAL(mysql_free_result);
  fn(a0);
}
unsigned long mysql_get_server_version(MYSQL* a0) {
  VANTRO_REAL(mysql_get_server_version);
  return fn(a0);
}
my_socket mysql_get_socket(MYSQL* a0) {
  VANTRO_REAL(mysql_get_socket);
  return fn(a0);
}
unsigned int mysql_get_timeout_value_ms(const MYSQL* a0) {
  VANTRO_REAL(mysql_get_timeout_value_ms);
  return fn(a0);
}
MYSQL* mysql_init(MYSQL* a0) {
  VANTRO_REAL(mysql_init);
  return fn(a0);
}
unsigned int mysql_num_fields(MYSQL_RES* a0) {
  VANTRO_REAL(mysql_num_fields);
  return fn(a0);
}
int mysql_options(MYSQL* a0, enum mysql_option a1, const void* a2) {
  VANTRO_REAL(mysql_options);
  return fn(a0, a1, a2);
}
int mysql_real_connect_cont(MYSQL** a0, MYSQL* a1, int a2) {
  VANTRO_REAL(mysql_real_connect_cont);
  return fn(a0, a1, a2);
}
int mysql_real_connect_start(MYSQL** a0, MYSQL* a1, const char* a2, const char* a3, const char* a4, const char* a5,
                             unsigned int a6, const char* a7, unsigned long a8) {
  VANTRO_REAL(mysql_real_connect_start);
  return fn(a0, a1, a2, a3, a4, a5, a6, a7, a8);
}
int mysql_real_query(MYSQL* a0, const char* a1, unsigned long a2) {
  VANTRO_REAL(mysql_real_query);
  return fn(a0, a1, a2);
}
// MISSING mysql_stmt_attr_set
// MISSING mysql_stmt_bind_param
// MISSING mysql_stmt_bind_result
// MISSING mysql_stmt_close
// MISSING mysql_stmt_errno
// MISSING mysql_stmt_error
// MISSING mysql_stmt_execute
// MISSING mysql_stmt_fetch
// MISSING mysql_stmt_fetch_column
// MISSING mysql_stmt_free_result
// MISSING mysql_stmt_init
// MISSING mysql_stmt_param_count
// MISSING mysql_stmt_prepare
// MISSING mysql_stmt_result_metadata
MYSQL_RES* mysql_store_result(MYSQL* a0) {
  VANTRO_REAL(mysql_store_result);
  return fn(a0);
}
unsigned long mysql_thread_id(MYSQL* a0) {
  VANTRO_REAL(mysql_thread_id);
  return fn(a0);
}
my_bool mysql_stmt_attr_set(MYSQL_STMT* a0, enum enum_stmt_attr_type a1, const void* a2) {
  VANTRO_REAL(mysql_stmt_attr_set);
  return fn(a0, a1, a2);
}
my_bool mysql_stmt_bind_param(MYSQL_STMT* a0, MYSQL_BIND* a1) {
  VANTRO_REAL(mysql_stmt_bind_param);
  return fn(a0, a1);
}
my_bool mysql_stmt_bind_result(MYSQL_STMT* a0, MYSQL_BIND* a1) {
  VANTRO_REAL(mysql_stmt_bind_result);
  return fn(a0, a1);
}
my_bool mysql_stmt_close(MYSQL_STMT* a0) {
  VANTRO_REAL(mysql_stmt_close);
  return fn(a0);
}
unsigned int mysql_stmt_errno(MYSQL_STMT* a0) {
  VANTRO_REAL(mysql_stmt_errno);
  return fn(a0);
}
const char* mysql_stmt_error(MYSQL_STMT* a0) {
  VANTRO_REAL(mysql_stmt_error);
  return fn(a0);
}
int mysql_stmt_execute(MYSQL_STMT* a0) {
  VANTRO_REAL(mysql_stmt_execute);
  return fn(a0);
}
int mysql_stmt_fetch(MYSQL_STMT* a0) {
  VANTRO_REAL(mysql_stmt_fetch);
  return fn(a0);
}
int mysql_stmt_fetch_column(MYSQL_STMT* a0, MYSQL_BIND* a1, unsigned int a2, unsigned long a3) {
  VANTRO_REAL(mysql_stmt_fetch_column);
  return fn(a0, a1, a2, a3);
}
my_bool mysql_stmt_free_result(MYSQL_STMT* a0) {
  VANTRO_REAL(mysql_stmt_free_result);
  return fn(a0);
}
MYSQL_STMT* mysql_stmt_init(MYSQL* a0) {
  VANTRO_REAL(mysql_stmt_init);
  return fn(a0);
}
unsigned long mysql_stmt_param_count(MYSQL_STMT* a0) {
  VANTRO_REAL(mysql_stmt_param_count);
  return fn(a0);
}
int mysql_stmt_prepare(MYSQL_STMT* a0, const char* a1, unsigned long a2) {
  VANTRO_REAL(mysql_stmt_prepare);
  return fn(a0, a1, a2);
}
MYSQL_RES* mysql_stmt_result_metadata(MYSQL_STMT* a0) {
  VANTRO_REAL(mysql_stmt_result_metadata);
  return fn(a0);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
