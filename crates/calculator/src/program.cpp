// Compiling an expression tree into a flat postfix program, and running it.

#include "vantro/calculator/program.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "vantro/calculator/evaluate.hpp"

namespace vantro::calculator {

namespace {

using program_detail::Op;

using Fn1 = double (*)(double);
using Fn2 = double (*)(double, double);

double f_abs(double x) { return std::fabs(x); }
double f_sqrt(double x) { return std::sqrt(x); }
double f_cbrt(double x) { return std::cbrt(x); }
double f_exp(double x) { return std::exp(x); }
double f_ln(double x) { return std::log(x); }
double f_log2(double x) { return std::log2(x); }
double f_log10(double x) { return std::log10(x); }
double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::tan(x); }
double f_pow(double a, double b) { return std::pow(a, b); }
double f_min(double a, double b) { return std::fmin(a, b); }
double f_max(double a, double b) { return std::fmax(a, b); }

// Fast paths for the common functions; every other name goes through the table.
Fn1 direct1(const std::string& name) {
  if (name == "abs") return f_abs;
  if (name == "sqrt") return f_sqrt;
  if (name == "cbrt") return f_cbrt;
  if (name == "exp") return f_exp;
  if (name == "ln" || name == "log") return f_ln;
  if (name == "log2") return f_log2;
  if (name == "log10") return f_log10;
  if (name == "sin") return f_sin;
  if (name == "cos") return f_cos;
  if (name == "tan") return f_tan;
  if (name == "fact") return factorial;
  if (name == "sign" || name == "signum") return sign_value;
  return nullptr;
}
Fn2 direct2(const std::string& name) {
  if (name == "pow") return f_pow;
  if (name == "root") return root_value;
  if (name == "log") return log_with_base;
  if (name == "min") return f_min;
  if (name == "max") return f_max;
  return nullptr;
}

}  // namespace

Program::~Program() = default;

namespace {

struct Compiler {
  std::vector<Program::Instr>& code;
  std::vector<std::string>& vars;
  std::size_t depth = 0;
  std::size_t max_depth = 0;

  void grow(std::ptrdiff_t d) {
    depth = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(depth) + d);
    if (depth > max_depth) max_depth = depth;
  }

  uint32_t slot_of(const std::string& name) {
    for (std::size_t i = 0; i < vars.size(); ++i)
      if (vars[i] == name) return static_cast<uint32_t>(i);
    vars.push_back(name);
    return static_cast<uint32_t>(vars.size() - 1);
  }

  static bool is_const(const ExprNode& n) {
    return n.kind == ExprNode::Kind::Number || (n.kind == ExprNode::Kind::Variable && named_constant(n.name));
  }
  static double const_value(const ExprNode& n) {
    return n.kind == ExprNode::Kind::Number ? n.number : *named_constant(n.name);
  }

  std::expected<void, std::string> leaf(const ExprNode& n) {
    if (is_const(n)) code.push_back({Op::Const, 0, const_value(n)});
    else code.push_back({Op::Var, slot_of(n.name)});
    grow(1);
    return {};
  }

  std::expected<void, std::string> emit(const ExprNode& n) {
    using NodeKind = ExprNode::Kind;
    switch (n.kind) {
      case NodeKind::Number:
      case NodeKind::Variable: return leaf(n);
      case NodeKind::Unary: {
        if (auto r = emit(*n.kids[0]); !r) return r;
        if (n.op == U'-') code.push_back({Op::Neg});
        else code.push_back({Op::DivC, 0, 100.0});
        return {};
      }
      case NodeKind::Factorial: {
        if (auto r = emit(*n.kids[0]); !r) return r;
        code.push_back({Op::Call1, 0, 0, factorial});
        return {};
      }
      case NodeKind::Binary: return binary(n);
      case NodeKind::Function: return call(n);
    }
    return {};
  }

  std::expected<void, std::string> binary(const ExprNode& n) {
    if (auto r = emit(*n.kids[0]); !r) return r;
    const ExprNode& right = *n.kids[1];
    bool rc = is_const(right);
    bool rv = !rc && right.kind == ExprNode::Kind::Variable;
    if (n.op == U'^' && rc && const_value(right) == 2) {
      code.push_back({Op::Square});
      return {};
    }
    if (rc || rv) {
      Op op = Op::Const;
      switch (n.op) {
        case U'+': op = rc ? Op::AddC : Op::AddV; break;
        case U'-': op = rc ? Op::SubC : Op::SubV; break;
        case U'*': op = rc ? Op::MulC : Op::MulV; break;
        case U'/': op = rc ? Op::DivC : Op::DivV; break;
        case U'^': op = rc ? Op::PowC : Op::Const; break;
        default: break;
      }
      if (op != Op::Const) {
        code.push_back({op, rv ? slot_of(right.name) : 0, rc ? const_value(right) : 0.0});
        return {};
      }
    }
    if (auto r = emit(right); !r) return r;
    Op op = Op::Pow;
    switch (n.op) {
      case U'+': op = Op::Add; break;
      case U'-': op = Op::Sub; break;
      case U'*': op = Op::Mul; break;
      case U'/': op = Op::Div; break;
      case U'%': op = Op::Mod; break;
      default: break;
    }
    code.push_back({op});
    grow(-1);
    return {};
  }

  std::expected<void, std::string> call(const ExprNode& n) {
    if (find_function(n.name, n.kids.size()) == nullptr) return std::unexpected("unknown function " + n.name);
    for (const auto& kid : n.kids)
      if (auto r = emit(*kid); !r) return r;
    std::size_t argc = n.kids.size();
    if (argc == 1 && direct1(n.name)) {
      code.push_back({Op::Call1, 0, 0, direct1(n.name)});
    } else if (argc == 2 && direct2(n.name)) {
      code.push_back({Op::Call2, 0, 0, nullptr, direct2(n.name)});
    } else {
      code.push_back({Op::CallN, static_cast<uint32_t>(argc), 0, nullptr, nullptr, &n.name});
    }
    grow(1 - static_cast<std::ptrdiff_t>(argc));
    return {};
  }
};

}  // namespace

std::expected<Program, std::string> Program::compile(const ExprNode& tree) {
  Program p;
  p.tree_ = tree.clone();
  Compiler c{p.code_, p.variables_};
  if (auto r = c.emit(*p.tree_); !r) return std::unexpected(r.error());
  p.max_stack_ = c.max_depth;
  return p;
}

Program Program::copy() const {
  auto p = compile(*tree_);
  return std::move(*p);  // the tree compiled once already
}

double Program::run(std::span<const double> slots) const {
  double small[128];
  std::vector<double> big;
  double* st = small;
  if (max_stack_ > 128) {
    big.resize(max_stack_);
    st = big.data();
  }
  std::size_t sp = 0;  // number of values on the stack
  const double* vars = slots.data();
  for (const Instr& in : code_) {
    switch (in.op) {
      case Op::Const: st[sp++] = in.k; break;
      case Op::Var: st[sp++] = vars[in.slot]; break;
      case Op::Neg: st[sp - 1] = -st[sp - 1]; break;
      case Op::Add:
        --sp;
        st[sp - 1] += st[sp];
        break;
      case Op::Sub:
        --sp;
        st[sp - 1] -= st[sp];
        break;
      case Op::Mul:
        --sp;
        st[sp - 1] *= st[sp];
        break;
      case Op::Div:
        --sp;
        st[sp - 1] /= st[sp];
        break;
      case Op::Mod:
        --sp;
        st[sp - 1] = std::fmod(st[sp - 1], st[sp]);
        break;
      case Op::Pow:
        --sp;
        st[sp - 1] = std::pow(st[sp - 1], st[sp]);
        break;
      case Op::AddC: st[sp - 1] += in.k; break;
      case Op::SubC: st[sp - 1] -= in.k; break;
      case Op::MulC: st[sp - 1] *= in.k; break;
      case Op::DivC: st[sp - 1] /= in.k; break;
      case Op::PowC: st[sp - 1] = std::pow(st[sp - 1], in.k); break;
      case Op::AddV: st[sp - 1] += vars[in.slot]; break;
      case Op::SubV: st[sp - 1] -= vars[in.slot]; break;
      case Op::MulV: st[sp - 1] *= vars[in.slot]; break;
      case Op::DivV: st[sp - 1] /= vars[in.slot]; break;
      case Op::Square: st[sp - 1] *= st[sp - 1]; break;
      case Op::Call1: st[sp - 1] = in.f1(st[sp - 1]); break;
      case Op::Call2:
        --sp;
        st[sp - 1] = in.f2(st[sp - 1], st[sp]);
        break;
      case Op::CallN: {
        sp -= in.slot;
        st[sp] = call_function(*in.name, std::span<const double>(st + sp, in.slot));
        ++sp;
        break;
      }
    }
  }
  return sp > 0 ? st[sp - 1] : 0.0;
}

}  // namespace vantro::calculator
