#pragma once
// perl's one-line edit of files, `perl -pi -e 's/PATTERN/REPLACEMENT/FLAGS' FILES`: a substitution that runs no
// code, over the files it names (perl_substitution.cpp).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

struct PerlEdit {
  bool in_place = false;       // -i: the files are written back
  std::size_t first_file = 0;  // the index of the first file among the words
};

// The edit the words after `perl` make, when they are only such switches (-p or -n, -i, -l, -w), one -e with a
// plain substitution, and the files; nothing for any other use of perl.
std::optional<PerlEdit> perl_substitution(const std::vector<std::string>& words);

// Whether `code` is one s/// (or s|||, s###, s,,,) with no interpolated variable, no code in the pattern and no
// flag that evaluates the replacement.
bool plain_perl_substitution(std::string_view code);

}  // namespace vantro::policy_core
