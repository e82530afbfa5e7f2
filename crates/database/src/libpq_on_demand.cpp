// The libpq calls the db tool makes, defined here and forwarded to libpq opened on first use: a PostgreSQL
// query is rare, and start-up would otherwise map and relocate the client library. Without the library (a
// package dependency) the program stops at its first PostgreSQL connection, as it would have at start had it
// been linked.
#include <libpq-fe.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& libpq() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libpq.so.5");
  return opened;
}

}  // namespace

#define VANTRO_REAL(name) static auto* const fn = libpq().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

int PQcancel(PGcancel* a0, char* a1, int a2) {
  VANTRO_REAL(PQcancel);
  return fn(a0, a1, a2);
}
void PQclear(PGresult* a0) {
  VANTRO_REAL(PQclear);
  fn(a0);
}
PostgresPollingStatusType PQconnectPoll(PGconn* a0) {
  VANTRO_REAL(PQconnectPoll);
  return fn(a0);
}
PGconn* PQconnectStartParams(const char* const* a0, const char* const* a1, int a2) {
  VANTRO_REAL(PQconnectStartParams);
  return fn(a0, a1, a2);
}
char* PQerrorMessage(const PGconn* a0) {
  VANTRO_REAL(PQerrorMessage);
  return fn(a0);
}
PGresult* PQexec(PGconn* a0, const char* a1) {
  VANTRO_REAL(PQexec);
  return fn(a0, a1);
}
PGresult* PQdescribePrepared(PGconn* a0, const char* a1) {
  VANTRO_REAL(PQdescribePrepared);
  return fn(a0, a1);
}
char* PQfname(const PGresult* a0, int a1) {
  VANTRO_REAL(PQfname);
  return fn(a0, a1);
}
int PQnfields(const PGresult* a0) {
  VANTRO_REAL(PQnfields);
  return fn(a0);
}
PGresult* PQprepare(PGconn* a0, const char* a1, const char* a2, int a3, const Oid* a4) {
  VANTRO_REAL(PQprepare);
  return fn(a0, a1, a2, a3, a4);
}
void PQfinish(PGconn* a0) {
  VANTRO_REAL(PQfinish);
  fn(a0);
}
PGcancel* PQgetCancel(PGconn* a0) {
  VANTRO_REAL(PQgetCancel);
  return fn(a0);
}
void PQfreeCancel(PGcancel* a0) {
  VANTRO_REAL(PQfreeCancel);
  fn(a0);
}
PGresult* PQgetResult(PGconn* a0) {
  VANTRO_REAL(PQgetResult);
  return fn(a0);
}
int PQgetlength(const PGresult* a0, int a1, int a2) {
  VANTRO_REAL(PQgetlength);
  return fn(a0, a1, a2);
}
char* PQgetvalue(const PGresult* a0, int a1, int a2) {
  VANTRO_REAL(PQgetvalue);
  return fn(a0, a1, a2);
}
char* PQresultErrorField(const PGresult* a0, int a1) {
  VANTRO_REAL(PQresultErrorField);
  return fn(a0, a1);
}
ExecStatusType PQresultStatus(const PGresult* a0) {
  VANTRO_REAL(PQresultStatus);
  return fn(a0);
}
int PQsendQueryParams(PGconn* a0, const char* a1, int a2, const Oid* a3, const char* const* a4, const int* a5,
                      const int* a6, int a7) {
  VANTRO_REAL(PQsendQueryParams);
  return fn(a0, a1, a2, a3, a4, a5, a6, a7);
}
int PQsetSingleRowMode(PGconn* a0) {
  VANTRO_REAL(PQsetSingleRowMode);
  return fn(a0);
}
int PQsocket(const PGconn* a0) {
  VANTRO_REAL(PQsocket);
  return fn(a0);
}
ConnStatusType PQstatus(const PGconn* a0) {
  VANTRO_REAL(PQstatus);
  return fn(a0);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
