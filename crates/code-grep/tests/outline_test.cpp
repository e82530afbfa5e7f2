// Outlines: language choice, size refusals, roles and enclosing symbols in TypeScript and Python.
#include <gtest/gtest.h>

#include "vantro/code_grep/outline.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::code_grep {
namespace {

TEST(Outline, LanguageByExtension) {
  const std::pair<std::string_view, std::optional<SourceLanguage>> cases[] = {
      {"app.MTS", SourceLanguage::typescript},
      {"view.jsx", SourceLanguage::tsx},
      {"a.cjs", SourceLanguage::tsx},
      {"stubs.pyi", SourceLanguage::python},
      {"README", std::nullopt},
      {".py", std::nullopt},
      {"main.rs", std::nullopt},
  };
  for (const auto& [name, language] : cases) EXPECT_EQ(language_for_path(name), language) << name;
}

TEST(Outline, SizeAndLongHeadLinesRefuseAnOutline) {
  testing::TempDir dir;
  std::string exact;
  while (exact.size() + 10 <= 1'000'000) exact += "x = 12345\n";
  exact += std::string(1'000'000 - exact.size(), '#');
  EXPECT_TRUE(build_outline(dir.write("exact.py", exact)));
  EXPECT_FALSE(build_outline(dir.write("over.py", exact + "#")));
  EXPECT_FALSE(build_outline(dir.write("wide.py", "a = 1\nb = 2\n" + std::string(5001, 'c') + "\n")));
  std::string late;
  for (int i = 0; i < 10; ++i) late += "x = 1\n";
  EXPECT_TRUE(build_outline(dir.write("late.py", late + "y = '" + std::string(50'000, 'z') + "'\n")));
}

struct RoleCase {
  std::uint32_t row;
  std::uint32_t column;
  MatchRole role;
  std::optional<std::string> qualified;
};

void expect_roles(const Outline& outline, std::initializer_list<RoleCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + ":" + std::to_string(c.column));
    EXPECT_EQ(match_role(outline, c.row, c.column), c.role);
    auto symbol = enclosing_symbol(outline, c.row, c.column);
    EXPECT_EQ(symbol ? std::optional(symbol->qualified_name) : std::nullopt, c.qualified);
  }
}

TEST(Outline, TypeScriptRolesAndSymbols) {
  testing::TempDir dir;
  auto path = dir.write("a.ts",
                        "function foo() {\n"                           // 0
                        "  // foo in a comment\n"                      // 1
                        "  return `text ${bar(1)}`;\n"                 // 2
                        "}\n"                                          // 3
                        "foo(1);\n"                                    // 4
                        "const handler = () => 1;\n"                   // 5
                        "const n = 5;\n"                               // 6
                        "const o = { 'on-click': function () {} };\n"  // 7
                        "class Cart { run() { this.save(); } }\n");    // 8
  auto outline = build_outline(path);
  ASSERT_TRUE(outline);
  expect_roles(*outline, {
                             {0, 9, MatchRole::def, "foo"},
                             {1, 6, MatchRole::comment, "foo"},
                             {2, 11, MatchRole::string, "foo"},
                             {2, 18, MatchRole::call, "foo"},
                             {4, 0, MatchRole::call, std::nullopt},
                             {5, 6, MatchRole::def, "handler"},
                             {6, 6, MatchRole::plain, std::nullopt},
                             {8, 26, MatchRole::call, "Cart.run"},
                         });
  auto pair = enclosing_symbol(*outline, 7, 33);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->kind, "method");
  EXPECT_EQ(pair->name, "on-click");
}

TEST(Outline, PythonNestedFunctionsAndInterpolation) {
  testing::TempDir dir;
  auto path = dir.write("m.py",
                        "class Foo:\n"                      // 0
                        "    def bar(self):\n"              // 1
                        "        def inner():\n"            // 2
                        "            return f'x {go()}'\n"  // 3
                        "        return 1\n");              // 4
  auto outline = build_outline(path);
  ASSERT_TRUE(outline);
  auto bar = enclosing_symbol(*outline, 1, 8);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->kind, "fn");
  EXPECT_EQ(bar->name, "bar");
  EXPECT_EQ(bar->qualified_name, "Foo.bar");
  expect_roles(*outline, {
                             {1, 8, MatchRole::def, "Foo.bar"},
                             {3, 22, MatchRole::string, "Foo.bar.inner"},
                             {3, 25, MatchRole::call, "Foo.bar.inner"},
                         });
}

}  // namespace
}  // namespace vantro::code_grep
