// The FreeXL calls of the xls reader, forwarded to the library opened on first use: start-up never reads a
// workbook. Without the library (a package dependency) the program stops at its first xls file.
#include <freexl.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& libfreexl() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libfreexl.so.1");
  return opened;
}

}  // namespace

#define VANTRO_REAL(name) static auto* const fn = libfreexl().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

int freexl_close(const void* a0) {
  VANTRO_REAL(freexl_close);
  return fn(a0);
}
int freexl_get_cell_value(const void* a0, unsigned int a1, unsigned short a2, FreeXL_CellValue* a3) {
  VANTRO_REAL(freexl_get_cell_value);
  return fn(a0, a1, a2, a3);
}
int freexl_get_info(const void* a0, unsigned short a1, unsigned int* a2) {
  VANTRO_REAL(freexl_get_info);
  return fn(a0, a1, a2);
}
int freexl_get_worksheet_name(const void* a0, unsigned short a1, const char** a2) {
  VANTRO_REAL(freexl_get_worksheet_name);
  return fn(a0, a1, a2);
}
int freexl_open(const char* a0, const void** a1) {
  VANTRO_REAL(freexl_open);
  return fn(a0, a1);
}
int freexl_select_active_worksheet(const void* a0, unsigned short a1) {
  VANTRO_REAL(freexl_select_active_worksheet);
  return fn(a0, a1);
}
int freexl_worksheet_dimensions(const void* a0, unsigned int* a1, unsigned short* a2) {
  VANTRO_REAL(freexl_worksheet_dimensions);
  return fn(a0, a1, a2);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
