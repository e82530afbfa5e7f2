#pragma once
// The fields of a /proc/<pid>/stat line that this library reads. Written in the C that C++ also reads, so
// that the child supervisor (a C program) and the library read the line the same way.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

struct StatFields {
  uint64_t parent;
  uint64_t group;
  // Clock ticks from the boot to the start.
  uint64_t start_ticks;
  // Ended and not reaped yet (or being torn down).
  bool zombie;
};

// Digits only, at least one, and no more than fit.
static inline bool stat_decimal(const char* text, const char* end, uint64_t* out) {
  if (text == end) return false;
  uint64_t value = 0;
  for (; text != end; ++text) {
    if (*text < '0' || *text > '9') return false;
    const uint64_t digit = *text - '0';
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// The line "pid (comm) state ppid pgrp ...": the name may hold spaces, parentheses and newlines, so the
// fields are counted after its last ")". False for a line cut short or a field that is not a number.
static inline bool stat_parse(const char* line, size_t size, struct StatFields* out) {
  size_t close = size;
  for (size_t i = 0; i < size; ++i) {
    if (line[i] == ')') close = i;
  }
  if (close == size) return false;
  // As proc(5) numbers them.
  enum { kStateField = 3, kParentField = 4, kGroupField = 5, kStartField = 22 };
  const char* end = line + size;
  const char* at = line + close + 1;
  for (int field = kStateField; field <= kStartField; ++field) {
    while (at != end && *at == ' ') ++at;
    const char* word_end = at;
    while (word_end != end && *word_end != ' ' && *word_end != '\n') ++word_end;
    if (at == word_end) return false;
    if (field == kStateField) out->zombie = word_end - at == 1 && (*at == 'Z' || *at == 'X');
    if (field == kParentField && !stat_decimal(at, word_end, &out->parent)) return false;
    if (field == kGroupField && !stat_decimal(at, word_end, &out->group)) return false;
    if (field == kStartField && !stat_decimal(at, word_end, &out->start_ticks)) return false;
    at = word_end;
  }
  return true;
}
