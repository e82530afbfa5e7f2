// ICU's forwarded calls answer as the library's own, found here by their versioned names; the first use from
// eight threads at once, in a fresh process, loads the library once and answers each.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

#define VANTRO_TEXT(name) #name
#define VANTRO_VERSIONED(name) VANTRO_TEXT(name)
#define VANTRO_DIRECT(name) direct<decltype(::name)>(VANTRO_VERSIONED(name))

template <typename Fn>
Fn* direct(const char* name) {
  static void* const library = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
  return reinterpret_cast<Fn*>(::dlsym(library, name));
}

struct Calls {
  decltype(::u_strFromUTF8)* from_utf8;
  decltype(::u_strToLower)* to_lower;
  decltype(::u_strToUTF8)* to_utf8;
  decltype(::uidna_openUTS46)* open_idna;
  decltype(::uidna_nameToASCII_UTF8)* to_ascii;
  decltype(::uidna_close)* close_idna;
};

const Calls kForwarded{&::u_strFromUTF8,   &::u_strToLower,           &::u_strToUTF8,
                       &::uidna_openUTS46, &::uidna_nameToASCII_UTF8, &::uidna_close};

Calls direct_calls() {
  return {VANTRO_DIRECT(u_strFromUTF8),   VANTRO_DIRECT(u_strToLower),           VANTRO_DIRECT(u_strToUTF8),
          VANTRO_DIRECT(uidna_openUTS46), VANTRO_DIRECT(uidna_nameToASCII_UTF8), VANTRO_DIRECT(uidna_close)};
}

struct Answer {
  std::string text;
  UErrorCode error = U_ZERO_ERROR;
  uint32_t idna_errors = 0;
  bool operator==(const Answer&) const = default;
};

Answer lower(const Calls& icu, const std::string& utf8, const char* locale) {
  Answer out;
  std::u16string wide(utf8.size() + 1, u'\0');
  int32_t length = 0;
  icu.from_utf8(wide.data(), static_cast<int32_t>(wide.size()), &length, utf8.data(), static_cast<int32_t>(utf8.size()),
                &out.error);
  if (U_FAILURE(out.error)) return out;
  std::u16string lowered(static_cast<std::size_t>(length) * 3 + 1, u'\0');
  length = icu.to_lower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), length, locale, &out.error);
  if (U_FAILURE(out.error)) return out;
  out.text.resize(static_cast<std::size_t>(length) * 3 + 1);
  int32_t written = 0;
  icu.to_utf8(out.text.data(), static_cast<int32_t>(out.text.size()), &written, lowered.data(), length, &out.error);
  out.text.resize(U_SUCCESS(out.error) ? static_cast<std::size_t>(written) : 0);
  return out;
}

Answer to_ascii(const Calls& icu, const std::string& name) {
  Answer out;
  UIDNA* idna = icu.open_idna(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &out.error);
  if (U_FAILURE(out.error)) return out;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  out.text.resize(name.size() * 4 + 64);
  const int32_t length = icu.to_ascii(idna, name.data(), static_cast<int32_t>(name.size()), out.text.data(),
                                      static_cast<int32_t>(out.text.size()), &info, &out.error);
  out.text.resize(U_SUCCESS(out.error) ? static_cast<std::size_t>(length) : 0);
  out.idna_errors = info.errors;
  icu.close_idna(idna);
  return out;
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(IcuOnDemand, LowerCasingAnswersAsTheLibrarysOwn) {
  struct Row {
    std::string text;
    const char* locale;
    std::string expected;  // empty: compared with the direct call only
  };
  const Row rows[] = {
      {"", "", ""},
      {"İSTANBUL DIŞ", "tr", "istanbul dış"},
      {"İSTANBUL DIŞ", "", "i\u0307stanbul diş"},
      {"STRASSE ẞ ß", "de", "strasse ß ß"},
      {"\xff\xfe", "", ""},
      {"ok\xc3", "", ""},
      {repeated("ÄÖÜ İ", 100000), "tr", repeated("äöü i", 100000)},
  };
  const Calls real = direct_calls();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 20) + " / " + row.locale);
    const Answer forwarded = lower(kForwarded, row.text, row.locale);
    EXPECT_EQ(forwarded, lower(real, row.text, row.locale));
    if (!row.expected.empty()) {
      EXPECT_EQ(forwarded.text, row.expected);
    }
  }
  EXPECT_EQ(lower(kForwarded, "\xff", "").error, U_INVALID_CHAR_FOUND);
}

TEST(IcuOnDemand, IdnaAndCategoriesAnswerAsTheLibrarysOwn) {
  const Calls real = direct_calls();
  for (const std::string& name :
       std::vector<std::string>{"Bücher.example", "faß.de", "xn--bcher-kva.example", "", "a..b", "\xff.com", "İ.tr",
                                "ש1.example", std::string(70, 'x') + ".com"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(to_ascii(kForwarded, name), to_ascii(real, name));
  }
  EXPECT_EQ(to_ascii(kForwarded, "Bücher.example").text, "xn--bcher-kva.example");
  EXPECT_EQ(to_ascii(kForwarded, "faß.de").text, "xn--fa-hia.de");

  for (const UChar32 c :
       {0x41, 0x61, 0x31, 0x20, 0x130, 0xdf, 0x1e9e, 0x4e2d, 0x1f600, 0xd800, 0x10ffff, 0x110000, -1}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(u_charType(c), VANTRO_DIRECT(u_charType)(c));
    EXPECT_EQ(u_isUUppercase(c), VANTRO_DIRECT(u_isUUppercase)(c));
    EXPECT_EQ(u_isprint(c), VANTRO_DIRECT(u_isprint)(c));
    EXPECT_EQ(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE), VANTRO_DIRECT(u_hasBinaryProperty)(c, UCHAR_WHITE_SPACE));
  }
}

TEST(IcuOnDemandDeathTest, FirstUseFromEightThreadsAtOnceInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::latch start(8);
        std::vector<int> wrong(8, 0);
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
          threads.emplace_back([&start, &wrong, i] {
            start.arrive_and_wait();
            wrong[i] = u_charType(0x4e2d) != U_OTHER_LETTER || lower(kForwarded, "İ", "tr").text != "i" ||
                       to_ascii(kForwarded, "Bücher.de").text != "xn--bcher-kva.de";
          });
        threads.clear();
        std::exit(std::count(wrong.begin(), wrong.end(), 1));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
