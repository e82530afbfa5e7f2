// The ICU calls the program makes, defined here and forwarded to libicuuc opened on first use: a character's
// category, lower-casing and IDNA are needed by a few tools and checks, and libicuuc with its 30 MiB data
// library is mapped and relocated by start-up otherwise. ICU's names carry its version (u_charType_72), which
// the headers add to the definitions here as they do to the calls. Without the library (a package
// dependency) the program stops at its first such call, as it would have at start had it been linked.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& libicuuc() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libicuuc.so." U_ICU_VERSION_SHORT);
  return opened;
}

}  // namespace

// The name is expanded first, so that the versioned symbol is looked up.
#define VANTRO_NAME(name) #name
#define VANTRO_VERSIONED(name) VANTRO_NAME(name)
#define VANTRO_REAL(name) static auto* const fn = libicuuc().require<decltype(::name)>(VANTRO_VERSIONED(name))

// Hidden: a program linked with --export-dynamic (the desktop's) would otherwise hand these to WebKit and
// every other user of libicuuc in the process.
#pragma GCC visibility push(hidden)
extern "C" {

int8_t u_charType(UChar32 c) {
  VANTRO_REAL(u_charType);
  return fn(c);
}
UBool u_hasBinaryProperty(UChar32 c, UProperty which) {
  VANTRO_REAL(u_hasBinaryProperty);
  return fn(c, which);
}
UBool u_isUUppercase(UChar32 c) {
  VANTRO_REAL(u_isUUppercase);
  return fn(c);
}
UBool u_isprint(UChar32 c) {
  VANTRO_REAL(u_isprint);
  return fn(c);
}
int32_t u_strToLower(UChar* dest, int32_t capacity, const UChar* src, int32_t length, const char* locale,
                     UErrorCode* error) {
  VANTRO_REAL(u_strToLower);
  return fn(dest, capacity, src, length, locale, error);
}
char* u_strToUTF8(char* dest, int32_t capacity, int32_t* dest_length, const UChar* src, int32_t length,
                  UErrorCode* error) {
  VANTRO_REAL(u_strToUTF8);
  return fn(dest, capacity, dest_length, src, length, error);
}
UChar* u_strFromUTF8(UChar* dest, int32_t capacity, int32_t* dest_length, const char* src, int32_t length,
                     UErrorCode* error) {
  VANTRO_REAL(u_strFromUTF8);
  return fn(dest, capacity, dest_length, src, length, error);
}
UIDNA* uidna_openUTS46(uint32_t options, UErrorCode* error) {
  VANTRO_REAL(uidna_openUTS46);
  return fn(options, error);
}
void uidna_close(UIDNA* idna) {
  VANTRO_REAL(uidna_close);
  fn(idna);
}
int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, int32_t length, char* dest, int32_t capacity,
                               UIDNAInfo* info, UErrorCode* error) {
  VANTRO_REAL(uidna_nameToASCII_UTF8);
  return fn(idna, name, length, dest, capacity, info, error);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
#undef VANTRO_VERSIONED
#undef VANTRO_NAME
