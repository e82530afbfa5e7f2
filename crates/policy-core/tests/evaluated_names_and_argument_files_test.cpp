// Names the shell evaluates as arithmetic, words a tool reads as a file of arguments, settings a line writes for
// a tool it runs later, and loops a line may skip.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"
#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::expect_verdicts;
using vantro::policy_core::testing::judge_default;
using vantro::policy_core::testing::shown;

namespace evaluated_names {

// let, an integer's values and an indexed array's subscripts are arithmetic: a name there is read, its value
// evaluated in turn, and a value that is no expression is shown in the error.
TEST(EvaluatedNames, ArithmeticOfBuiltinsAndIntegers) {
  expect_verdicts(
      {"let x=AWS_SECRET_ACCESS_KEY", "let \"x = GITHUB_TOKEN + 1\"", "let x+=GITHUB_TOKEN", "let x=$GITHUB_TOKEN",
       "declare -i x=AWS_SECRET_ACCESS_KEY", "typeset -i x=GITHUB_TOKEN", "declare -ri x=GITHUB_TOKEN",
       "declare -gi x=GITHUB_TOKEN", "f() { local -i n=GITHUB_TOKEN; }; f", "declare -i x; x=GITHUB_TOKEN",
       "declare -i x; x=$GITHUB_TOKEN", "declare -i x=1; x+=GITHUB_TOKEN", "declare -i x+=GITHUB_TOKEN",
       "declare -i x=y y=GITHUB_TOKEN", "declare -i n; read n < notes.txt", "a[GITHUB_TOKEN]=1", "a[x+GITHUB_TOKEN]=1",
       "printf -v 'a[GITHUB_TOKEN]' %s 1", "declare -A m; a[GITHUB_TOKEN]=1"},
      {"let x=1+2", "let \"x = 2 * 3\"", "declare -i n=5", "declare -i count=0; count+=1", "typeset -i n; n=3",
       "a[1]=x", "declare -A m; m[GITHUB_TOKEN]=1", "printf -v x '%d' 42", "printf -v x '%d' GITHUB_TOKEN",
       "test GITHUB_TOKEN -eq 0", "export x=GITHUB_TOKEN"});
}

}  // namespace evaluated_names
