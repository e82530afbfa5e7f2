#pragma once
// Short inline Ruby and PHP programs (ruby -e, php -r) of a small read-only kind: they import only modules that
// compute, read files named by literal paths and print (Python's is python_reader.hpp, JavaScript's
// javascript_reader.hpp). The files they read are returned so the analysis judges them; anything beyond the kind
// gives none, and the code stays unanalysed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

struct CodeToken {
  enum class Kind : std::uint8_t { name, string, number, punct };
  Kind kind;
  std::string text;  // a string's contents without quotes or escapes resolved
};

// Tokens of JavaScript, or with `python` of Python (whose comments Ruby shares); none for text beyond the small
// kind these readers take (see the tokenizer). A template's text comes as the sum of its pieces and fields.
std::optional<std::vector<CodeToken>> code_tokens(std::string_view code, bool python);
// Python that imports names from modules (as folder paths: "app/pricing") and computes with them, numbers,
// texts and a few builtins only: the project's own code called, as its tests call it. Gives the modules.
// `names`: beside each module, the names imported from it.
std::optional<std::vector<std::string>> python_project_calls(std::string_view code,
                                                             std::vector<std::vector<std::string>>* names = nullptr);
// Whether `source`, a module's text, binds `name` itself at its top level (def, class or an assignment), where
// a name it imported is some other module's.
bool python_module_defines(std::string_view source, std::string_view name);
// Ruby given only the yaml, json or set library. `loaded` gets the files given to YAML.load_file, which before
// Psych 4 builds whatever object a tag names.
std::optional<std::vector<std::string>> ruby_code_reads(std::string_view code,
                                                        std::vector<std::string>* loaded = nullptr);
// Whether a YAML text has a tag or a directive (which may name one): the way to an object of any class.
bool yaml_names_tags(std::string_view text);
// PHP that decodes texts and files named by literal paths and echoes them, their properties and a few functions
// results.
std::optional<std::vector<std::string>> php_code_reads(std::string_view code);
// Ruby that requires libraries by plain names and prints the constants of the modules they name: the names.
std::optional<std::vector<std::string>> ruby_project_constants(std::string_view code);

}  // namespace vantro::policy_core
