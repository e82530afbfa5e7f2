// The Expat calls of the XML reader, forwarded to the library opened on first use: start-up parses no XML.
// Without the library (a package dependency) the program stops at its first XML document.
#include <expat.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& libexpat() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libexpat.so.1");
  return opened;
}

}  // namespace

#define VANTRO_REAL(name) static auto* const fn = libexpat().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

const XML_LChar* XML_ErrorString(enum XML_Error a0) {
  VANTRO_REAL(XML_ErrorString);
  return fn(a0);
}
XML_Size XML_GetCurrentLineNumber(XML_Parser a0) {
  VANTRO_REAL(XML_GetCurrentLineNumber);
  return fn(a0);
}
const char* XML_GetInputContext(XML_Parser a0, int* a1, int* a2) {
  VANTRO_REAL(XML_GetInputContext);
  return fn(a0, a1, a2);
}
enum XML_Error XML_GetErrorCode(XML_Parser a0) {
  VANTRO_REAL(XML_GetErrorCode);
  return fn(a0);
}
enum XML_Status XML_Parse(XML_Parser a0, const char* a1, int a2, int a3) {
  VANTRO_REAL(XML_Parse);
  return fn(a0, a1, a2, a3);
}
XML_Parser XML_ParserCreate(const XML_Char* a0) {
  VANTRO_REAL(XML_ParserCreate);
  return fn(a0);
}
XML_Parser XML_ParserCreate_MM(const XML_Char* a0, const XML_Memory_Handling_Suite* a1, const XML_Char* a2) {
  VANTRO_REAL(XML_ParserCreate_MM);
  return fn(a0, a1, a2);
}
void XML_ParserFree(XML_Parser a0) {
  VANTRO_REAL(XML_ParserFree);
  fn(a0);
}
void XML_SetCharacterDataHandler(XML_Parser a0, XML_CharacterDataHandler a1) {
  VANTRO_REAL(XML_SetCharacterDataHandler);
  fn(a0, a1);
}
void XML_SetElementHandler(XML_Parser a0, XML_StartElementHandler a1, XML_EndElementHandler a2) {
  VANTRO_REAL(XML_SetElementHandler);
  fn(a0, a1, a2);
}
void XML_SetUserData(XML_Parser a0, void* a1) {
  VANTRO_REAL(XML_SetUserData);
  fn(a0, a1);
}
enum XML_Status XML_StopParser(XML_Parser a0, XML_Bool a1) {
  VANTRO_REAL(XML_StopParser);
  return fn(a0, a1);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
