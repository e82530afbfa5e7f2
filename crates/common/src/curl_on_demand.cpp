// The libcurl calls the program makes, defined here and forwarded to libcurl opened on first use: libcurl
// brings some thirty libraries (GnuTLS, Kerberos, LDAP, SSH, HTTP/2...) that the loader would otherwise map and
// relocate before main, while a start needs none of them until its first request. The engine opens it on a
// thread of its own at the beginning of start-up (open_curl). Without the library (a package dependency) the
// program stops at its first HTTP call, as it would have at start had it been linked.
#include "vantro/common/curl_on_demand.hpp"

#include <curl/curl.h>

#include <cstdarg>

#include "vantro/common/shared_library.hpp"

namespace {

// The global set-up is made once with the library, before any thread's first call gets through: callers'
// own curl_global_init then only counts up.
const vantro::common::SharedLibrary& libcurl() {
  static const auto opened = [] {
    auto library = vantro::common::SharedLibrary::open_required("libcurl.so.4");
    library.require<decltype(::curl_global_init)>("curl_global_init")(CURL_GLOBAL_DEFAULT);
    return library;
  }();
  return opened;
}

using Callback = void (*)();

}  // namespace

namespace vantro::common {

void open_curl() { (void)libcurl(); }

}  // namespace vantro::common

#define VANTRO_REAL(name) static auto* const fn = libcurl().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

// The variadic setters read their one argument as libcurl reads it: the option's number range names its type.
// Their last named parameter is libcurl's int-sized enum, as its header declares them, so `va_start` on it is
// what libcurl itself does; clang's check of it is off here.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode(curl_easy_setopt)(CURL* a0, CURLoption a1, ...) {
  VANTRO_REAL(curl_easy_setopt);
  va_list args;
  va_start(args, a1);
  CURLcode code;
  if (a1 < CURLOPTTYPE_OBJECTPOINT) code = fn(a0, a1, va_arg(args, long));
  else if (a1 < CURLOPTTYPE_FUNCTIONPOINT) code = fn(a0, a1, va_arg(args, void*));
  else if (a1 < CURLOPTTYPE_OFF_T) code = fn(a0, a1, va_arg(args, Callback));
  else if (a1 < CURLOPTTYPE_BLOB) code = fn(a0, a1, va_arg(args, curl_off_t));
  else code = fn(a0, a1, va_arg(args, void*));
  va_end(args);
  return code;
}
CURLcode(curl_easy_getinfo)(CURL* a0, CURLINFO a1, ...) {
  VANTRO_REAL(curl_easy_getinfo);
  va_list args;
  va_start(args, a1);
  const CURLcode code = fn(a0, a1, va_arg(args, void*));
  va_end(args);
  return code;
}
CURLSHcode(curl_share_setopt)(CURLSH* a0, CURLSHoption a1, ...) {
  VANTRO_REAL(curl_share_setopt);
  va_list args;
  va_start(args, a1);
  CURLSHcode code;
  if (a1 == CURLSHOPT_SHARE || a1 == CURLSHOPT_UNSHARE) code = fn(a0, a1, va_arg(args, int));
  else if (a1 == CURLSHOPT_LOCKFUNC || a1 == CURLSHOPT_UNLOCKFUNC) code = fn(a0, a1, va_arg(args, Callback));
  else code = fn(a0, a1, va_arg(args, void*));
  va_end(args);
  return code;
}

CURLcode curl_global_init(long a0) {
  VANTRO_REAL(curl_global_init);
  return fn(a0);
}
void curl_free(void* a0) {
  VANTRO_REAL(curl_free);
  fn(a0);
}
char* curl_easy_escape(CURL* a0, const char* a1, int a2) {
  VANTRO_REAL(curl_easy_escape);
  return fn(a0, a1, a2);
}
curl_slist* curl_slist_append(curl_slist* a0, const char* a1) {
  VANTRO_REAL(curl_slist_append);
  return fn(a0, a1);
}
void curl_slist_free_all(curl_slist* a0) {
  VANTRO_REAL(curl_slist_free_all);
  fn(a0);
}
const char* curl_easy_strerror(CURLcode a0) {
  VANTRO_REAL(curl_easy_strerror);
  return fn(a0);
}

CURLSH* curl_share_init() {
  VANTRO_REAL(curl_share_init);
  return fn();
}
CURLSHcode curl_share_cleanup(CURLSH* a0) {
  VANTRO_REAL(curl_share_cleanup);
  return fn(a0);
}

CURL* curl_easy_init() {
  VANTRO_REAL(curl_easy_init);
  return fn();
}
CURLcode curl_easy_perform(CURL* a0) {
  VANTRO_REAL(curl_easy_perform);
  return fn(a0);
}
void curl_easy_cleanup(CURL* a0) {
  VANTRO_REAL(curl_easy_cleanup);
  fn(a0);
}
void curl_easy_reset(CURL* a0) {
  VANTRO_REAL(curl_easy_reset);
  fn(a0);
}
CURLcode curl_easy_pause(CURL* a0, int a1) {
  VANTRO_REAL(curl_easy_pause);
  return fn(a0, a1);
}

CURLM* curl_multi_init() {
  VANTRO_REAL(curl_multi_init);
  return fn();
}
CURLMcode curl_multi_add_handle(CURLM* a0, CURL* a1) {
  VANTRO_REAL(curl_multi_add_handle);
  return fn(a0, a1);
}
CURLMcode curl_multi_remove_handle(CURLM* a0, CURL* a1) {
  VANTRO_REAL(curl_multi_remove_handle);
  return fn(a0, a1);
}
CURLMcode curl_multi_poll(CURLM* a0, curl_waitfd a1[], unsigned int a2, int a3, int* a4) {
  VANTRO_REAL(curl_multi_poll);
  return fn(a0, a1, a2, a3, a4);
}
CURLMcode curl_multi_wakeup(CURLM* a0) {
  VANTRO_REAL(curl_multi_wakeup);
  return fn(a0);
}
CURLMcode curl_multi_perform(CURLM* a0, int* a1) {
  VANTRO_REAL(curl_multi_perform);
  return fn(a0, a1);
}
CURLMcode curl_multi_cleanup(CURLM* a0) {
  VANTRO_REAL(curl_multi_cleanup);
  return fn(a0);
}
CURLMsg* curl_multi_info_read(CURLM* a0, int* a1) {
  VANTRO_REAL(curl_multi_info_read);
  return fn(a0, a1);
}
const char* curl_multi_strerror(CURLMcode a0) {
  VANTRO_REAL(curl_multi_strerror);
  return fn(a0);
}

CURLU* curl_url() {
  VANTRO_REAL(curl_url);
  return fn();
}
void curl_url_cleanup(CURLU* a0) {
  VANTRO_REAL(curl_url_cleanup);
  fn(a0);
}
CURLUcode curl_url_get(CURLU* a0, CURLUPart a1, char** a2, unsigned int a3) {
  VANTRO_REAL(curl_url_get);
  return fn(a0, a1, a2, a3);
}
CURLUcode curl_url_set(CURLU* a0, CURLUPart a1, const char* a2, unsigned int a3) {
  VANTRO_REAL(curl_url_set);
  return fn(a0, a1, a2, a3);
}
const char* curl_url_strerror(CURLUcode a0) {
  VANTRO_REAL(curl_url_strerror);
  return fn(a0);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
