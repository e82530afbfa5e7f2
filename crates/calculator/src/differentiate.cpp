// Symbolic differentiation with light simplification, so that the derivative texts read as a person
// would write them (3 * x^2, then 6 * x, then 6).

#include <cmath>
#include <numbers>

#include "limits.hpp"
#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/forms.hpp"

namespace vantro::calculator {

namespace {

using NK = ExprNode::Kind;
using E = ExprPtr;

bool is_num(const E& e, double v) { return e->kind == NK::Number && e->number == v; }
bool is_num(const E& e) { return e->kind == NK::Number; }

E num(double v) { return ExprNode::make_number(v); }
E var(std::string name) { return ExprNode::make_variable(std::move(name)); }
E fn(std::string name, E a) {
  std::vector<E> args;
  args.push_back(std::move(a));
  return ExprNode::make_function(std::move(name), std::move(args));
}

E neg(E a) {
  if (is_num(a)) return num(-a->number);
  if (a->kind == NK::Unary && a->op == U'-') return std::move(a->kids[0]);
  return ExprNode::make_unary(U'-', std::move(a));
}
E add(E a, E b) {
  if (is_num(a, 0)) return b;
  if (is_num(b, 0)) return a;
  if (is_num(a) && is_num(b)) return num(a->number + b->number);
  return ExprNode::make_binary(U'+', std::move(a), std::move(b));
}
E sub(E a, E b) {
  if (is_num(b, 0)) return a;
  if (is_num(a, 0)) return neg(std::move(b));
  if (is_num(a) && is_num(b)) return num(a->number - b->number);
  return ExprNode::make_binary(U'-', std::move(a), std::move(b));
}
E mul(E a, E b) {
  if (is_num(a, 0) || is_num(b, 0)) return num(0);
  if (is_num(a, 1)) return b;
  if (is_num(b, 1)) return a;
  if (is_num(a) && is_num(b)) return num(a->number * b->number);
  if (is_num(b)) std::swap(a, b);  // numbers lead
  if (is_num(a) && b->kind == NK::Binary && b->op == U'*' && is_num(b->kids[0]))
    return mul(num(a->number * b->kids[0]->number), std::move(b->kids[1]));
  if (is_num(a, -1)) return neg(std::move(b));
  return ExprNode::make_binary(U'*', std::move(a), std::move(b));
}
E div(E a, E b) {
  if (is_num(a, 0)) return num(0);
  if (is_num(b, 1)) return a;
  return ExprNode::make_binary(U'/', std::move(a), std::move(b));
}
E pow(E a, E b) {
  if (is_num(b, 1)) return a;
  if (is_num(b, 0)) return num(1);
  return ExprNode::make_binary(U'^', std::move(a), std::move(b));
}

bool depends_on(const ExprNode& n, std::string_view v) {
  if (n.kind == NK::Variable) return n.name == v;
  for (const auto& k : n.kids)
    if (depends_on(*k, v)) return true;
  return false;
}

std::size_t node_count(const ExprNode& n) {
  std::size_t c = 1;
  for (const auto& k : n.kids) c += node_count(*k);
  return c;
}

std::size_t node_count(const ExprNode& n);

struct Differ {
  std::string_view v;
  bool kinks_as_sign = false;
  std::size_t copied = 0;
  bool exhausted = false;

  E copy(const ExprNode& n) {
    copied += node_count(n);
    if (copied > kDerivativeCopyBudget) exhausted = true;
    return exhausted ? num(0) : n.clone();
  }

  std::optional<E> d(const ExprNode& n) {
    if (!depends_on(n, v)) return num(0);
    switch (n.kind) {
      case NK::Number: return num(0);
      case NK::Variable: return num(1);
      case NK::Unary: {
        auto du = d(*n.kids[0]);
        if (!du) return std::nullopt;
        return n.op == U'-' ? neg(std::move(*du)) : div(std::move(*du), num(100));
      }
      case NK::Factorial: return std::nullopt;
      case NK::Binary: return binary(n);
      case NK::Function: return function(n);
    }
    return std::nullopt;
  }

  std::optional<E> binary(const ExprNode& n) {
    const ExprNode& u = *n.kids[0];
    const ExprNode& w = *n.kids[1];
    if (n.op == U'%') return std::nullopt;
    if (n.op == U'^') return power(u, w);
    auto du = d(u);
    auto dw = d(w);
    if (!du || !dw) return std::nullopt;
    switch (n.op) {
      case U'+': return add(std::move(*du), std::move(*dw));
      case U'-': return sub(std::move(*du), std::move(*dw));
      case U'*': return add(mul(std::move(*du), copy(w)), mul(copy(u), std::move(*dw)));
      default: {
        if (!depends_on(w, v)) return div(std::move(*du), copy(w));
        E top = sub(mul(std::move(*du), copy(w)), mul(copy(u), std::move(*dw)));
        return div(std::move(top), pow(copy(w), num(2)));
      }
    }
  }

  std::optional<E> power(const ExprNode& u, const ExprNode& w) {
    auto du = d(u);
    auto dw = d(w);
    if (!du || !dw) return std::nullopt;
    if (!depends_on(w, v)) {
      E exponent = w.kind == NK::Number ? num(w.number - 1) : sub(copy(w), num(1));
      return mul(mul(copy(w), pow(copy(u), std::move(exponent))), std::move(*du));
    }
    E whole = pow(copy(u), copy(w));
    if (!depends_on(u, v)) return mul(mul(std::move(whole), fn("ln", copy(u))), std::move(*dw));
    E inner = add(mul(std::move(*dw), fn("ln", copy(u))), div(mul(copy(w), std::move(*du)), copy(u)));
    return mul(std::move(whole), std::move(inner));
  }

  std::optional<E> function(const ExprNode& n) {
    const std::string& f = n.name;
    if (n.kids.size() == 2) return function2(n);
    if (n.kids.size() != 1) return std::nullopt;
    const ExprNode& u = *n.kids[0];
    auto du = d(u);
    if (!du) return std::nullopt;
    auto U = [&] { return copy(u); };
    E outer;
    if (f == "sin") outer = fn("cos", U());
    else if (f == "cos") outer = neg(fn("sin", U()));
    else if (f == "tan") outer = div(num(1), pow(fn("cos", U()), num(2)));
    else if (f == "exp") outer = fn("exp", U());
    else if (f == "ln" || f == "log") outer = div(num(1), U());
    else if (f == "log2") outer = div(num(1), mul(U(), fn("ln", num(2))));
    else if (f == "log10") outer = div(num(1), mul(U(), fn("ln", num(10))));
    else if (f == "sqrt") outer = div(num(1), mul(num(2), fn("sqrt", U())));
    else if (f == "cbrt") outer = div(num(1), mul(num(3), pow(fn("cbrt", U()), num(2))));
    // u/|u| has no value at the kink; sign(u) says 0 there, which is right only where the whole expression
    // is smooth (x|x| at 0), so the caller checks that itself.
    else if (f == "abs") outer = kinks_as_sign ? fn("sign", U()) : div(U(), fn("abs", U()));
    else if (f == "sign" && kinks_as_sign) outer = num(0);  // flat but for its jump, which the caller checks
    else if (f == "asin") outer = div(num(1), fn("sqrt", sub(num(1), pow(U(), num(2)))));
    else if (f == "acos") outer = neg(div(num(1), fn("sqrt", sub(num(1), pow(U(), num(2))))));
    else if (f == "atan") outer = div(num(1), add(num(1), pow(U(), num(2))));
    else if (f == "sinh") outer = fn("cosh", U());
    else if (f == "cosh") outer = fn("sinh", U());
    else if (f == "tanh") outer = div(num(1), pow(fn("cosh", U()), num(2)));
    else if (f == "asinh") outer = div(num(1), fn("sqrt", add(pow(U(), num(2)), num(1))));
    else if (f == "acosh") outer = div(num(1), fn("sqrt", sub(pow(U(), num(2)), num(1))));
    else if (f == "atanh") outer = div(num(1), sub(num(1), pow(U(), num(2))));
    else if (f == "erf") outer = mul(div(num(2), fn("sqrt", var("pi"))), fn("exp", neg(pow(U(), num(2)))));
    else if (f == "erfc") outer = neg(mul(div(num(2), fn("sqrt", var("pi"))), fn("exp", neg(pow(U(), num(2))))));
    else if (f == "gamma") outer = mul(fn("gamma", U()), fn("digamma", U()));
    else if (f == "lgamma") outer = fn("digamma", U());
    else return std::nullopt;
    return mul(std::move(outer), std::move(*du));
  }

  std::optional<E> function2(const ExprNode& n) {
    const ExprNode& a = *n.kids[0];
    const ExprNode& b = *n.kids[1];
    if (n.name == "pow") return power(a, b);
    if (n.name == "log") {
      // log(x, b) = ln x / ln b
      auto q = ExprNode::make_binary(U'/', fn("ln", copy(a)), fn("ln", copy(b)));
      return d(*q);
    }
    auto da = d(a);
    auto db = d(b);
    if (!da || !db) return std::nullopt;
    if (n.name == "root" && !depends_on(b, v)) {
      // root(u, n)' = root(u, n) / (n u) * u'
      return mul(div(copy(n), mul(copy(b), copy(a))), std::move(*da));
    }
    if (n.name == "hypot") {
      E top = add(mul(copy(a), std::move(*da)), mul(copy(b), std::move(*db)));
      return div(std::move(top), copy(n));
    }
    if (n.name == "atan2") {
      E top = sub(mul(copy(b), std::move(*da)), mul(copy(a), std::move(*db)));
      return div(std::move(top), add(pow(copy(a), num(2)), pow(copy(b), num(2))));
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<ExprPtr> differentiate(const ExprNode& tree, std::string_view variable, bool kinks_as_sign) {
  if (node_count(tree) > kMaxDerivativeNodes) return std::nullopt;
  Differ differ{variable, kinks_as_sign};
  auto result = differ.d(tree);
  if (!result || differ.exhausted || node_count(**result) > kMaxDerivativeNodes) return std::nullopt;
  return result;
}

std::optional<SymbolicDerivatives> symbolic_derivatives(const Program& program, std::string_view variable,
                                                        uint32_t order, bool kinks_as_sign) {
  std::optional<Program> current(program);
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < order; ++i) {
    bool found = false;
    for (const auto& name : current->variables()) found = found || name == variable;
    ExprPtr next;
    if (!found) {
      next = ExprNode::make_number(0);
    } else {
      auto derived = differentiate(current->tree(), variable, kinks_as_sign);
      if (!derived) return std::nullopt;
      next = std::move(*derived);
    }
    auto compiled = Program::compile(*next);
    if (!compiled) return std::nullopt;
    texts.push_back(found ? expr_to_text(*next, 0) : "0");
    current.emplace(std::move(*compiled));
  }
  return SymbolicDerivatives{std::move(texts), std::move(*current)};
}

void derivative_rules(const ExprNode& node, std::vector<std::string>& labels) {
  std::string_view label;
  switch (node.kind) {
    case NK::Unary: label = "constant multiple rule"; break;
    case NK::Factorial: label = "numerical differentiation fallback for factorial"; break;
    case NK::Function: label = "function and chain rules"; break;
    case NK::Binary:
      switch (node.op) {
        case U'+':
        case U'-': label = "sum/difference rule"; break;
        case U'*': label = "product rule"; break;
        case U'/': label = "quotient rule"; break;
        case U'^': label = "power rule"; break;
        default: break;
      }
      break;
    default: break;
  }
  if (!label.empty() && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.emplace_back(label);
  for (const auto& kid : node.kids) derivative_rules(*kid, labels);
}

}  // namespace vantro::calculator
