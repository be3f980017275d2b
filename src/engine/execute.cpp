// The inner loop: evaluation of compiled expressions and execution of
// compiled statements (see program.h for the form).  Everything here runs
// per sample; it allocates nothing and looks nothing up by name.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>

#include "engine/program.h"
#include "engine/run_state.h"
#include "frontend/diagnostics.h"
#include "frontend/tokens.h"
#include "ground/list_items.h"
#include "ground/report.h"
#include "opcodes/basic_ops.h"
#include "opcodes/signal_ops.h"
#include "tablegen/wavetable.h"

// What one evaluation needs at hand: the frame, the context, the input
// channels and the sample being computed.
struct EvalRun {
  FrameSlot* frame;
  Context* ctx;
  OpcodeState* slots;
  const double* const* input;
  int inputs;
  int sample;
};

namespace {

using Run = EvalRun;

constexpr int pass_rates[3] = {IVAR, KSIG, ASIG};

Run make_run(Context* c) {
  Run r{};
  r.frame = c->frame.data();
  r.ctx = c;
  r.slots = c->call_slots.data();
  if (c->instance) {
    r.input = c->instance->input.data();
    r.inputs = static_cast<int>(c->instance->input.size());
  }
  r.sample = c->sample_index;
  return r;
}

[[noreturn, gnu::cold]] void bounds_error(const char* name, int limit, int64_t index) {
  runtime_errorf("Array '%s' out of bounds (max %d, index %lld)", name, limit - 1,
               static_cast<long long>(index));
}

[[noreturn, gnu::cold]] void divide_error() {
  runtime_error("Divide by zero.\n");
}

[[noreturn, gnu::cold]] void undeclared_error(const char* name) {
  runtime_errorf("Wavetable '%s' undeclared.\n", name);
}

// Integer part toward zero, saturated just outside the 32-bit range (NaN
// gives the low end) exactly as trunc_index() does, so that NaN and huge
// values fail every bounds check and print as a recognisable index.  Kept
// inline here because element reads are in the inner loop.
inline int64_t to_index(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int64_t>(v);
  return v >= 2147483648.0 ? INDEX_ABOVE_RANGE : INDEX_BELOW_RANGE;
}

// Element number of an index value: the integer part of index + 0.5.
inline int64_t element_index(double index) { return to_index(index + 0.5); }

inline double input_sample(const Run& r, int64_t channel) {
  return channel < r.inputs && r.input[channel] ? r.input[channel][r.sample] : 0.0;
}

const double* evalN(const Node* n, Run& r);

// The value of a node of width 0 or 1.
inline double eval1(const Node* n, Run& r) { return n->fn(n, r); }

// An operand: variables and constants are fetched in place, anything else
// is evaluated.  Saves a call for the leaves, which are half of all nodes.
inline double scalar(const Node* n, Run& r) {
  if (n->op == NodeOp::Frame1) return r.frame[n->offset].value;
  if (n->op == NodeOp::Number) return n->value;
  return n->fn(n, r);
}

// Element 0 of any node.
inline double first(const Node* n, Run& r) {
  return n->width <= 1 ? eval1(n, r) : evalN(n, r)[0];
}

// An operand of a wide node: its elements, with step 0 for a broadcast
// scalar.
inline const double* operand(const Node* n, Run& r, double& scalar, int& step) {
  if (n->width <= 1) {
    scalar = eval1(n, r);
    step = 0;
    return &scalar;
  }
  step = 1;
  return evalN(n, r);
}

Wavetable* tablemap_entry(const TablemapRef& m, double index, const Run& r) {
  const int n = static_cast<int>(m.offsets.size());
  // Entry 0 for an index of 0 or below (and NaN); otherwise the entry
  // numbered by the index's ceiling, which must exist.
  if (n == 0 || index > n - 1)
    runtime_errorf("Tablemap reference out of bounds ('%s', max %d, index %.0f)",
                 m.name.c_str(), n - 1, index);
  const int entry = index > 0 ? static_cast<int>(std::ceil(index)) : 0;
  const int offset = m.offsets[static_cast<size_t>(entry)];
  if (offset < 0) undeclared_error(m.table_names[static_cast<size_t>(entry)].c_str());
  return r.frame[offset].table;
}

[[noreturn, gnu::cold]] void missing_table(const CallSite& cs, const CallArg& a) {
  runtime_errorf("Opcode '%s': argument #%d has no wavetable.", cs.name, a.position);
}

double call(const CallSite& cs, OpcodeState& state, Run& r) {
  OpcodeArg* rec = cs.buffer;
  for (const CallArg& a : cs.args) {
    switch (a.kind) {
      case ArgKind::Value:
        rec->value = eval1(a.node, r);
        rec->table = nullptr;
        ++rec;
        break;
      case ArgKind::Values: {
        const double* v = evalN(a.node, r);
        for (int k = 0; k < a.width; ++k) {
          rec[k].value = v[k];
          rec[k].table = nullptr;
        }
        rec += a.width;
        break;
      }
      case ArgKind::Table: {
        const FrameSlot& slot = r.frame[a.offset];
        rec->value = slot.value;
        rec->table = slot.table;
        ++rec;
        break;
      }
      case ArgKind::TablemapEntry: {
        const double index = eval1(a.node, r);
        rec->value = 0;
        rec->table = tablemap_entry(*a.map, index, r);
        ++rec;
        break;
      }
      case ArgKind::Nothing:
        continue;
    }
    if (a.needs_table && !rec[-1].table) missing_table(cs, a);
  }
  return cs.impl(r.ctx->env, state, cs.buffer, cs.count);
}

// ---- scalar node entries ----

double number_node(const Node* n, Run&) { return n->value; }
double frame_node(const Node* n, Run& r) { return r.frame[n->offset].value; }
double input_node(const Node*, Run& r) { return input_sample(r, 0); }
double wide_node(const Node* n, Run& r) { return evalN(n, r)[0]; }
double zero_node(const Node*, Run&) { return 0.0; }

double element_node(const Node* n, Run& r) {
  const int64_t i = element_index(scalar(n->a, r));
  if (i < 0 || i >= n->limit) bounds_error(n->name, n->limit, i);
  return r.frame[n->offset + i].value;
}

double input_element_node(const Node* n, Run& r) {
  const int64_t i = element_index(scalar(n->a, r));
  if (i < 0 || i >= n->limit) bounds_error(n->name, n->limit, i);
  return input_sample(r, i);
}

double neg_node(const Node* n, Run& r) { return -scalar(n->a, r); }
double not_node(const Node* n, Run& r) { return scalar(n->a, r) == 0 ? 1.0 : 0.0; }

double cond_node(const Node* n, Run& r) {
  const double c = scalar(n->a, r);
  const double x = scalar(n->b, r);
  const double y = scalar(n->c, r);
  return c == 0 ? y : x;
}

double call_node(const Node* n, Run& r) {
  const CallSite& cs = *n->call;
  return call(cs, cs.own_state ? *cs.own_state : r.slots[cs.slot], r);
}

double array_call_node(const Node* n, Run& r) {
  const CallSite& cs = *n->call;
  const int64_t i = to_index(scalar(n->a, r));
  if (i < 0 || i >= cs.slot_count)
    runtime_errorf("Opcode array '%s' out of bounds (max %d, index %lld)",
                 cs.array_name, cs.slot_count - 1, static_cast<long long>(i));
  return call(cs, r.slots[cs.slot + i], r);
}

double string_node(const Node*, Run&) { internal_error("can't evaluate string constant!"); }
double undeclared_node(const Node* n, Run&) { undeclared_error(n->name); }
double user_call_node(const Node* n, Run&) {
  internal_error(format_message("Call of opcode '%s' left in code.", n->name).c_str());
}

// Binary operators, specialised for operands that are variables or
// constants (fetched in place) or anything else (evaluated).  Both operands
// are evaluated, left to right, before the operator applies: && and || do
// not short-circuit.
struct FromFrame {
  static double get(const Node* c, Run& r) { return r.frame[c->offset].value; }
};
struct FromConst {
  static double get(const Node* c, Run&) { return c->value; }
};
struct FromNode {
  static double get(const Node* c, Run& r) { return c->fn(c, r); }
};

#define OPERATOR(Name, result)                                  \
  struct Name {                                                 \
    static double f(double x, double y, Run&) { return result; } \
  };
OPERATOR(AddOp, x + y)
OPERATOR(SubOp, x - y)
OPERATOR(MulOp, x * y)
OPERATOR(GtOp, x > y ? 1.0 : 0.0)
OPERATOR(LtOp, x < y ? 1.0 : 0.0)
OPERATOR(GeOp, x >= y ? 1.0 : 0.0)
OPERATOR(LeOp, x <= y ? 1.0 : 0.0)
OPERATOR(EqOp, x == y ? 1.0 : 0.0)
OPERATOR(NeOp, x != y ? 1.0 : 0.0)
OPERATOR(AndOp, x != 0 && y != 0 ? 1.0 : 0.0)
OPERATOR(OrOp, x != 0 || y != 0 ? 1.0 : 0.0)
#undef OPERATOR
struct DivOp {
  static double f(double x, double y, Run&) {
    if (y == 0) divide_error();
    return x / y;
  }
};

template <class Op, class A, class B>
double binary_node(const Node* n, Run& r) {
  const double x = A::get(n->a, r);
  const double y = B::get(n->b, r);
  return Op::f(x, y, r);
}

int operand_kind(const Node* c) {
  return c->op == NodeOp::Frame1 ? 0 : c->op == NodeOp::Number ? 1 : 2;
}

template <class Op>
NodeFn binary_entry(const Node& n) {
  static constexpr NodeFn entries[3][3] = {
      {binary_node<Op, FromFrame, FromFrame>, binary_node<Op, FromFrame, FromConst>,
       binary_node<Op, FromFrame, FromNode>},
      {binary_node<Op, FromConst, FromFrame>, binary_node<Op, FromConst, FromConst>,
       binary_node<Op, FromConst, FromNode>},
      {binary_node<Op, FromNode, FromFrame>, binary_node<Op, FromNode, FromConst>,
       binary_node<Op, FromNode, FromNode>},
  };
  return entries[operand_kind(n.a)][operand_kind(n.b)];
}

NodeFn entry_for(const Node& n) {
  if (n.width > 1) return wide_node;
  switch (n.op) {
    case NodeOp::Number: return number_node;
    case NodeOp::String: return string_node;
    case NodeOp::Zero: return zero_node;
    case NodeOp::Undeclared: return undeclared_node;
    case NodeOp::Frame1: return frame_node;
    case NodeOp::FrameN: return wide_node;
    case NodeOp::Input1: return input_node;
    case NodeOp::InputN: return wide_node;
    case NodeOp::Element: return element_node;
    case NodeOp::InputElement: return input_element_node;
    case NodeOp::Neg: return neg_node;
    case NodeOp::Not: return not_node;
    case NodeOp::Add: return binary_entry<AddOp>(n);
    case NodeOp::Sub: return binary_entry<SubOp>(n);
    case NodeOp::Mul: return binary_entry<MulOp>(n);
    case NodeOp::Div: return binary_entry<DivOp>(n);
    case NodeOp::Gt: return binary_entry<GtOp>(n);
    case NodeOp::Lt: return binary_entry<LtOp>(n);
    case NodeOp::Ge: return binary_entry<GeOp>(n);
    case NodeOp::Le: return binary_entry<LeOp>(n);
    case NodeOp::Eq: return binary_entry<EqOp>(n);
    case NodeOp::Ne: return binary_entry<NeOp>(n);
    case NodeOp::And: return binary_entry<AndOp>(n);
    case NodeOp::Or: return binary_entry<OrOp>(n);
    case NodeOp::Cond: return cond_node;
    case NodeOp::Call: return call_node;
    case NodeOp::ArrayCall: return array_call_node;
    case NodeOp::UserCall: return user_call_node;
  }
  return zero_node;
}

template <class F>
const double* combine(const Node* n, Run& r, F f) {
  double sx, sy;
  int stepx, stepy;
  const double* x = operand(n->a, r, sx, stepx);
  const double* y = operand(n->b, r, sy, stepy);
  double* out = n->out;
  const int w = n->width;
  for (int i = 0; i < w; ++i) out[i] = f(x[i * stepx], y[i * stepy]);
  return out;
}

const double* evalN(const Node* n, Run& r) {
  double* out = n->out;
  const int w = n->width;
  switch (n->op) {
    case NodeOp::FrameN: {
      const FrameSlot* f = r.frame + n->offset;
      for (int i = 0; i < w; ++i) out[i] = f[i].value;
      return out;
    }
    case NodeOp::InputN:
      for (int i = 0; i < w; ++i) out[i] = input_sample(r, i);
      return out;
    case NodeOp::Element:
    case NodeOp::InputElement:
      // Element i is the integer part of index + 0.5 + i, the index
      // evaluated for each element.
      for (int i = 0; i < w; ++i) {
        const int64_t e = to_index(scalar(n->a, r) + 0.5 + i);
        if (e < 0 || e >= n->limit) bounds_error(n->name, n->limit, e);
        out[i] = n->op == NodeOp::Element ? r.frame[n->offset + e].value : input_sample(r, e);
      }
      return out;
    case NodeOp::Neg:
    case NodeOp::Not: {
      double s;
      int step;
      const double* x = operand(n->a, r, s, step);
      if (n->op == NodeOp::Neg) {
        for (int i = 0; i < w; ++i) out[i] = -x[i * step];
      } else {
        for (int i = 0; i < w; ++i) out[i] = x[i * step] == 0 ? 1.0 : 0.0;
      }
      return out;
    }
    case NodeOp::Add: return combine(n, r, [](double x, double y) { return x + y; });
    case NodeOp::Sub: return combine(n, r, [](double x, double y) { return x - y; });
    case NodeOp::Mul: return combine(n, r, [](double x, double y) { return x * y; });
    case NodeOp::Div:
      return combine(n, r, [&r](double x, double y) {
        if (y == 0) divide_error();
        return x / y;
      });
    case NodeOp::Gt: return combine(n, r, [](double x, double y) { return x > y ? 1.0 : 0.0; });
    case NodeOp::Lt: return combine(n, r, [](double x, double y) { return x < y ? 1.0 : 0.0; });
    case NodeOp::Ge: return combine(n, r, [](double x, double y) { return x >= y ? 1.0 : 0.0; });
    case NodeOp::Le: return combine(n, r, [](double x, double y) { return x <= y ? 1.0 : 0.0; });
    case NodeOp::Eq: return combine(n, r, [](double x, double y) { return x == y ? 1.0 : 0.0; });
    case NodeOp::Ne: return combine(n, r, [](double x, double y) { return x != y ? 1.0 : 0.0; });
    case NodeOp::And:
      return combine(n, r, [](double x, double y) { return x != 0 && y != 0 ? 1.0 : 0.0; });
    case NodeOp::Or:
      return combine(n, r, [](double x, double y) { return x != 0 || y != 0 ? 1.0 : 0.0; });
    case NodeOp::Cond: {
      double sc, sx, sy;
      int stepc, stepx, stepy;
      const double* c = operand(n->a, r, sc, stepc);
      const double* x = operand(n->b, r, sx, stepx);
      const double* y = operand(n->c, r, sy, stepy);
      for (int i = 0; i < w; ++i) out[i] = c[i * stepc] == 0 ? y[i * stepy] : x[i * stepx];
      return out;
    }
    default:
      internal_error("Unknown wide expression in the evaluator.");
  }
}

// ---- statements ----

int exec_block(const Program& p, const CodeBlock& b, int pass, Run& r, int& resume);

void assign(const Stmt& s, int pass, Run& r) {
  int64_t start = 0;
  if (s.index) start = element_index(eval1(s.index, r));
  if (s.expr->width <= 1) {
    const double v = eval1(s.expr, r);
    if (!s.stores[pass]) return;
    for (int k = 0; k < s.lv_width; ++k) {
      const int64_t i = start + k;
      if (i < 0 || i >= s.lv_limit) bounds_error(s.lv_name, s.lv_limit, i);
      r.frame[s.lv_offset + i].value = v;
    }
    return;
  }
  const double* v = evalN(s.expr, r);
  if (!s.stores[pass]) return;
  for (int k = 0; k < s.lv_width; ++k) {
    const int64_t i = start + k;
    if (i < 0 || i >= s.lv_limit) bounds_error(s.lv_name, s.lv_limit, i);
    r.frame[s.lv_offset + i].value = v[k];
  }
}

// Evaluates the parameters of output/outbus into the statement's buffer,
// every element of each; returns the number of values.
int gather(const Stmt& s, Run& r) {
  double* out = s.values;
  int n = 0;
  for (size_t k = 0; k < s.params.size(); ++k) {
    const int w = s.param_elements[k];
    if (w == 0) continue;
    if (w == 1) {
      out[n++] = eval1(s.params[k], r);
    } else {
      const double* v = evalN(s.params[k], r);
      std::copy(v, v + w, out + n);
      n += w;
    }
  }
  return n;
}

void start_instance(Run& r, const Stmt& s, int count) {
  RunState* rs = r.ctx->rs;
  Instance* created = new_instance(rs, s.instrument, std::span<const double>(s.values, count), 0);
  // Without a scheduler nothing would ever run or end it.
  if (created && !rs->instance_host) teardown(created);
}

// The arguments are evaluated in the initialisation and control passes.
// None of them may be a-rate and the voices' audio pass reads only the
// buses, so they are not evaluated again for every sample.
void sbsynth(const Stmt& s, int pass, Run& r) {
  Context* c = r.ctx;
  SbsynthCall call;
  for (int k = 0; k < 3; ++k) call.buses[k] = s.buses[k];
  call.voice_slot = s.voice_slot;
  if (pass_rates[pass] != ASIG) {
    double* main[3] = {&call.bank_slot, &call.key, &call.velocity};
    for (size_t k = 0; k < s.params.size() && k < 3; ++k) *main[k] = first(s.params[k], r);
    const double defaults[3] = {static_cast<double>(c->default_preset),
                                static_cast<double>(c->default_channel),
                                static_cast<double>(c->default_bank)};
    double* options[3] = {&call.preset, &call.channel, &call.bank};
    for (int k = 0; k < 3; ++k) *options[k] = s.options[k] ? first(s.options[k], r) : defaults[k];
    call.channel_program = !s.options[0] && c->default_from_note;
  }
  if (c->rs->sbsynth_glue) c->rs->sbsynth_glue(c, pass_rates[pass], call);
}

// The audio pass of an sbsynth statement for a whole period at once, or
// sample by sample through the glue when no period glue is installed.
void sbsynth_period(const Stmt& s, Run& r, int n) {
  Context* c = r.ctx;
  SbsynthCall call;
  for (int k = 0; k < 3; ++k) call.buses[k] = s.buses[k];
  call.voice_slot = s.voice_slot;
  if (c->rs->sbsynth_period_glue) {
    c->rs->sbsynth_period_glue(c, call, n);
    return;
  }
  if (!c->rs->sbsynth_glue) return;
  for (int i = 0; i < n; ++i) {
    c->sample_index = i;
    c->rs->sbsynth_glue(c, ASIG, call);
  }
  c->sample_index = 0;
}

int exec_stmt(const Program& p, const Stmt& s, int pass, Run& r, int& resume) {
  switch (s.op) {
    case StmtOp::AssignScalar: {
      const double v = scalar(s.expr, r);
      if (s.stores[pass]) r.frame[s.lv_offset].value = v;
      return -1;
    }
    case StmtOp::Assign:
      assign(s, pass, r);
      return -1;
    case StmtOp::Eval:
      first(s.expr, r);
      return -1;
    case StmtOp::If:
      if (eval1(s.expr, r) != 0)
        return exec_block(p, p.blocks[static_cast<size_t>(s.block)], pass, r, resume);
      return -1;
    case StmtOp::IfElse: {
      const int b = eval1(s.expr, r) != 0 ? s.block : s.else_block;
      return exec_block(p, p.blocks[static_cast<size_t>(b)], pass, r, resume);
    }
    case StmtOp::While:
      for (;;) {
        if (eval1(s.expr, r) == 0) return -1;
        const int up = exec_block(p, p.blocks[static_cast<size_t>(s.block)], pass, r, resume);
        if (up >= 0) return up;
      }
    case StmtOp::Instr: {
      const int n = static_cast<int>(s.params.size());
      for (int k = 0; k < n; ++k) s.values[k] = first(s.params[k], r);
      if (pass_rates[pass] == KSIG) start_instance(r, s, n);
      return -1;
    }
    case StmtOp::Extend: {
      const double seconds = first(s.expr, r);
      Instance* inst = r.ctx->instance;
      if (!inst) return -1;
      if (InstanceHost* host = r.ctx->rs->instance_host) host->extend(inst, seconds);
      store_host_var(inst, inst->host_vars[SV_RELEASED], 0, 0.0);
      return -1;
    }
    case StmtOp::Turnoff:
      if (r.ctx->instance && r.ctx->rs->instance_host)
        r.ctx->rs->instance_host->turnoff(r.ctx->instance);
      return -1;
    case StmtOp::Output: {
      const int n = gather(s, r);
      Context* c = r.ctx;
      if (c->rs->output_bus_flag && !c->output_bus_effect)
        bus_write(s.output_bus, c, s.values, n);
      else
        instance_output(c, s.values, n);
      return -1;
    }
    case StmtOp::Outbus: {
      const int n = gather(s, r);
      bus_write(s.bus, r.ctx, s.values, n);
      return -1;
    }
    case StmtOp::Spatialize:
      for (const Node* e : s.params) first(e, r);
      return -1;
    case StmtOp::Sbsynth:
      sbsynth(s, pass, r);
      return -1;
    case StmtOp::Return:
      runtime_error("Internal compiler error: RETURN left in code.");
    case StmtOp::Nothing:
      return -1;
  }
  return -1;
}

// Runs the statements of a block that concern this pass.  Returns -1, or
// the number of enclosing blocks that a jump still has to leave (its resume
// position is then in `resume`).
int exec_block(const Program& p, const CodeBlock& b, int pass, Run& r, int& resume) {
  const std::vector<const Stmt*>& list = b.run[pass];
  const size_t count = list.size();
  size_t k = 0;
  while (k < count) {
    const Stmt& s = *list[k];
    // The commonest statement, a scalar assignment without a jump, is
    // done here (a listed statement without a jump acts in this pass).
    if (s.op == StmtOp::AssignScalar && s.jump.levels < 0) {
      const double v = scalar(s.expr, r);
      if (s.stores[pass]) r.frame[s.lv_offset].value = v;
      ++k;
      continue;
    }
    int up = -1;
    if (s.acts[pass]) up = exec_stmt(p, s, pass, r, resume);
    if (up < 0) {
      if (s.jump.levels < 0) {
        ++k;
        continue;
      }
      up = s.jump.levels;
      resume = s.jump.resume[pass];
    }
    if (up == 0) {
      k = static_cast<size_t>(resume);
      continue;
    }
    return up - 1;
  }
  return -1;
}

// ---- the block form of the audio pass ----
//
// The audio pass of an instrument runs a control period at a time (the
// form is described in program.h): the statements that can be split into
// block operations are, each for all samples before the next; those that
// must keep the per-sample order run as one fused group; at most one
// operation that can stop the run is allowed in a period (checked at its
// start; otherwise the period takes the per-sample walk).  Values that are
// the same at every sample are computed once per period.

// How an opcode without a block kernel may join the block form through its
// scalar implementation.  Refused (left to the fused group): opcodes whose
// effects reach beyond their own state within a sample (table writes, the
// global tuning, printing: the dumps), so that their order against other
// statements matters.  Kept apart: those that can stop
// the run, since the first error must stay the one the per-sample order
// meets.
enum class Adaptable { No, CannotFail, MayFail };

Adaptable adaptable(OpcodeImpl f, int count) {
  static const OpcodeImpl refused[] = {
      op_tablewrite, op_ftsetloop, op_ftsetend, op_ftsetbase, op_settune, op_fft,
      op_sblock,     op_downsamp,  op_kdump,    op_idump,     op_adump};
  static const OpcodeImpl safe[] = {
      op_int,      op_frac,     op_dbamp,     op_ampdb,     op_abs,      op_exp,
      op_log,      op_sqrt,     op_sin,       op_cos,       op_atan,     op_pow,
      op_log10,    op_asin,     op_acos,      op_floor,     op_ceil,     op_min,
      op_max,      op_gettune,  op_pchoct,    op_octpch,    op_cpspch,   op_pchcps,
      op_cpsoct,   op_octcps,   op_pchmidi,   op_midipch,   op_octmidi,  op_midioct,
      op_cpsmidi,  op_midicps,  op_ftlen,     op_ftloop,    op_ftloopend, op_ftsr,
      op_ftbasecps, op_kphasor, op_aphasor,   op_irand,     op_krand,    op_arand,
      op_ilinrand, op_klinrand, op_alinrand,  op_iexprand,  op_kexprand, op_aexprand,
      op_igaussrand, op_kgaussrand, op_agaussrand, op_kpoissonrand, op_apoissonrand,
      op_port,     op_hipass,    op_lopass,    op_bandpass, op_bandstop, op_biquad,
      op_delay1,   op_upsamp,   op_samphold,  op_chorus,  op_flange};
  for (OpcodeImpl g : refused)
    if (f == g) return Adaptable::No;
  for (OpcodeImpl g : safe)
    if (f == g) return Adaptable::CannotFail;
  // The envelopes fail only on a missing final value.
  if (f == op_kline || f == op_aline || f == op_kexpon || f == op_aexpon)
    return count % 2 == 1 ? Adaptable::CannotFail : Adaptable::MayFail;
  return Adaptable::MayFail;
}

// Opcodes that can stop the run only at their first call (their parameters
// are checked there): once their state slot is filled they cannot.
bool fails_only_at_first_call(OpcodeImpl f) { return f == op_reverb; }

// Opcodes whose value depends on their arguments alone (and the tuning,
// which no block-form pass changes), with no state and no failure: a call
// over values that are the same at every sample is computed once.
bool pure_function(OpcodeImpl f) {
  static const OpcodeImpl pure[] = {
      op_int,     op_frac,    op_dbamp,   op_ampdb,   op_abs,     op_exp,     op_log,
      op_sqrt,    op_sin,     op_cos,     op_atan,    op_pow,     op_log10,   op_asin,
      op_acos,    op_floor,   op_ceil,    op_min,     op_max,     op_gettune, op_pchoct,
      op_octpch,  op_cpspch,  op_pchcps,  op_cpsoct,  op_octcps,  op_pchmidi, op_midipch,
      op_octmidi, op_midioct, op_cpsmidi, op_midicps};
  for (OpcodeImpl g : pure)
    if (f == g) return true;
  return false;
}

bool draws_random(OpcodeImpl f) {
  static const OpcodeImpl drawing[] = {
      op_irand,      op_krand,      op_arand,        op_ilinrand,     op_klinrand,
      op_alinrand,   op_iexprand,   op_kexprand,     op_aexprand,     op_kpoissonrand,
      op_apoissonrand, op_igaussrand, op_kgaussrand, op_agaussrand,   op_grain};
  for (OpcodeImpl g : drawing)
    if (f == g) return true;
  return false;
}

class BlockPlanner {
 public:
  BlockPlanner(Program& p, int ksmps, bool output_to_bus)
      : p_(p),
        b_(p.audio_block),
        ksmps_(ksmps),
        output_to_bus_(output_to_bus),
        assigned_(static_cast<size_t>(p.frame_size), false),
        current_index_(static_cast<size_t>(p.frame_size), -1) {}

  bool plan() {
    if (!p_.instrument || ksmps_ <= 0 || p_.blocks.empty()) return false;
    // A jump (an inlined opcode's return) is the walk's business, unless it
    // is a statement of the top block resuming at the next one (the return
    // at the end of an inlined opcode).
    const std::vector<const Stmt*>& run = p_.blocks[0].run[2];
    std::vector<const Stmt*> list;
    for (size_t k = 0; k < run.size(); ++k) {
      const Jump& j = run[k]->jump;
      if (j.levels >= 0 && !(j.levels == 0 && j.block == 0 &&
                             j.resume[2] == static_cast<int>(k) + 1))
        return false;
      if (run[k]->acts[2]) list.push_back(run[k]);
    }
    for (int b = 1; b < static_cast<int>(p_.blocks.size()); ++b)
      for (int id : p_.blocks[static_cast<size_t>(b)].stmts)
        if (p_.stmts[static_cast<size_t>(id)].jump.levels >= 0) return false;
    if (list.empty()) return false;
    const std::vector<bool> fused = fused_statements(list);
    size_t lo = list.size(), hi = 0;
    for (size_t i = 0; i < list.size(); ++i)
      if (fused[i]) {
        lo = std::min(lo, i);
        hi = i;
      }
    if (lo == 0 && hi + 1 == list.size()) return false;  // nothing left to block
    for (size_t i = 0; i < list.size(); ++i) {
      if (i == lo) {
        fuse(list, lo, hi);
        i = hi;
        continue;
      }
      if (!statement(list[i])) return false;
    }
    for (const auto& [offset, v] : current_) {
      BlockOp op;
      op.kind = BlockKind::Store;
      op.offset = offset;
      op.in[0] = v;
      b_.ops.push_back(op);
    }
    share_vectors();
    return true;
  }

 private:
  // What a statement (with the blocks nested in it) touches.
  struct Touches {
    std::vector<int> reads;   // variables read (every element of an array)
    int random_sites = 0;     // calls drawing from the shared generator
    bool table_calls = false; // calls with a table argument
    bool table_writes = false;
    bool retunes = false;     // settune
    bool input = false;       // reads `input`
    bool bus_write = false;   // outbus, or output when it goes to a bus
    bool blockable = true;    // a form the block pass has operations for
  };

  void touch_node(const Node* n, Touches& t) const {
    if (!n) return;
    switch (n->op) {
      case NodeOp::Frame1:
        t.reads.push_back(n->offset);
        break;
      case NodeOp::FrameN: case NodeOp::Element:
        for (int k = 0; k < std::max(n->width, n->limit); ++k) t.reads.push_back(n->offset + k);
        break;
      case NodeOp::Input1: case NodeOp::InputN: case NodeOp::InputElement:
        t.input = true;
        break;
      default:
        break;
    }
    if (n->op == NodeOp::Call || n->op == NodeOp::ArrayCall) {
      const CallSite& cs = *n->call;
      if (draws_random(cs.impl)) ++t.random_sites;
      if (cs.impl == op_tablewrite || cs.impl == op_ftsetloop || cs.impl == op_ftsetend ||
          cs.impl == op_ftsetbase || cs.impl == op_fft || cs.impl == op_sblock ||
          cs.impl == op_downsamp)
        t.table_writes = true;
      if (cs.impl == op_settune) t.retunes = true;
      for (const CallArg& a : cs.args) {
        if (a.kind == ArgKind::Table || a.kind == ArgKind::TablemapEntry) t.table_calls = true;
        touch_node(a.node, t);
      }
    }
    touch_node(n->a, t);
    touch_node(n->b, t);
    touch_node(n->c, t);
  }

  void touch_block(int block, Touches& t) const {
    if (block < 0) return;
    for (int id : p_.blocks[static_cast<size_t>(block)].stmts)
      touch_stmt(&p_.stmts[static_cast<size_t>(id)], t, false);
  }

  void touch_stmt(const Stmt* s, Touches& t, bool top) const {
    if (s->op == StmtOp::Outbus || (s->op == StmtOp::Output && output_to_bus_)) t.bus_write = true;
    touch_node(s->expr, t);
    touch_node(s->index, t);
    for (const Node* e : s->params) touch_node(e, t);
    for (const Node* e : s->options) touch_node(e, t);
    touch_block(s->block, t);
    touch_block(s->else_block, t);
    if (!top) return;
    if (s->op == StmtOp::AssignScalar) {
      t.blockable = blockable(s->expr);
    } else if (s->op == StmtOp::Sbsynth) {
      // Its arguments are not read in the audio pass; it writes buses.
      t.bus_write = true;
    } else if (s->op == StmtOp::Output) {
      for (size_t k = 0; k < s->params.size(); ++k)
        t.blockable = t.blockable && s->param_elements[k] <= 1 &&
                      (s->param_elements[k] == 0 || blockable(s->params[k]));
      t.blockable = t.blockable && s->params.size() <= static_cast<size_t>(max_opcode_args);
    } else {
      t.blockable = false;
    }
  }

  // Every variable a statement (or a block nested in it) may assign in the
  // audio pass; with scalars_only, only the scalar variables.
  void assigns(const Stmt* s, std::vector<int>& out, bool scalars_only, bool top = true) const {
    const bool stores = !top || s->stores[2];
    if (s->op == StmtOp::AssignScalar && stores) out.push_back(s->lv_offset);
    if (s->op == StmtOp::Assign && stores) {
      if (!s->index && s->lv_width == 1)
        out.push_back(s->lv_offset);
      else if (!scalars_only)
        for (int k = 0; k < std::max(s->lv_width, s->lv_limit); ++k)
          out.push_back(s->lv_offset + k);
    }
    for (int block : {s->block, s->else_block})
      if (block >= 0)
        for (int id : p_.blocks[static_cast<size_t>(block)].stmts)
          assigns(&p_.stmts[static_cast<size_t>(id)], out, scalars_only, false);
  }

  // True when an expression has a block form (operand() may still refuse
  // a variable read before it is written).
  bool blockable(const Node* n) const {
    if (!n || n->width != 1) return false;
    if (n->op == NodeOp::Number || n->op == NodeOp::Frame1) return true;
    if (input_channel(n) >= 0) return true;
    if (pure_operator(n->op) || n->op == NodeOp::Div)
      return blockable(n->a) && (!n->b || blockable(n->b)) && (!n->c || blockable(n->c));
    if (n->op != NodeOp::Call) return false;
    const CallSite& cs = *n->call;
    if (cs.own_state) return false;
    if (!oscil_kernel(cs) && !section_kernel(cs) && adaptable(cs.impl, cs.count) == Adaptable::No)
      return false;
    for (const CallArg& a : cs.args) {
      if (a.kind == ArgKind::Table) continue;
      if (a.kind != ArgKind::Value || !blockable(a.node)) return false;
    }
    return true;
  }

  // The statements that must run sample by sample, as one group, in their
  // order: forms without block operations; a variable read before it is
  // written in the same sample (feedback: the reader through the last
  // writer); two or more random call sites; table writes with the reads of
  // tables; the statements that read `input` with those that write buses
  // (which `input` may be reading).
  std::vector<bool> fused_statements(const std::vector<const Stmt*>& list) {
    const size_t n = list.size();
    std::vector<bool> fused(n, false);
    std::vector<Touches> t(n);
    // The first and the last statement that write each frame slot.
    std::vector<size_t> first(static_cast<size_t>(p_.frame_size), n);
    std::vector<size_t> last(static_cast<size_t>(p_.frame_size), n);
    Touches all;
    std::vector<int> writes;
    for (size_t i = 0; i < n; ++i) {
      touch_stmt(list[i], t[i], true);
      writes.clear();
      assigns(list[i], writes, false);
      for (int v : writes) {
        const size_t slot = static_cast<size_t>(v);
        assigned_[slot] = true;
        if (first[slot] == n) first[slot] = i;
        last[slot] = i;
      }
      fused[i] = !t[i].blockable;
      all.random_sites += t[i].random_sites;
      all.table_writes = all.table_writes || t[i].table_writes;
      all.retunes = all.retunes || t[i].retunes;
      all.input = all.input || t[i].input;
      all.bus_write = all.bus_write || t[i].bus_write;
    }
    if (all.retunes) return std::vector<bool>(n, true);
    for (size_t i = 0; i < n; ++i) {
      if (all.random_sites > 1 && t[i].random_sites > 0) fused[i] = true;
      if (all.table_writes && (t[i].table_calls || t[i].table_writes)) fused[i] = true;
      if (all.input && all.bus_write && (t[i].input || t[i].bus_write)) fused[i] = true;
      for (int v : t[i].reads) {
        // Written first at or after this statement: the value of the
        // previous sample is read.
        const size_t slot = static_cast<size_t>(v);
        if (first[slot] < n && first[slot] >= i) fused[i] = fused[last[slot]] = true;
      }
    }
    return fused;
  }

  // A scalar assignment or an output statement as block operations.
  bool statement(const Stmt* s) {
    if (s->op == StmtOp::AssignScalar) {
      BlockOperand v;
      if (!operand(s->expr, v)) return false;
      if (s->stores[2]) set_current(s->lv_offset, v);
      return true;
    }
    if (s->op == StmtOp::Sbsynth) {
      BlockOp op;
      op.kind = BlockKind::Sbsynth;
      op.stmt = s;
      b_.ops.push_back(std::move(op));
      return true;
    }
    if (s->op != StmtOp::Output) return false;
    BlockOp op;
    op.kind = BlockKind::Output;
    op.stmt = s;
    for (size_t k = 0; k < s->params.size(); ++k) {
      const int w = s->param_elements[k];
      if (w == 0) continue;
      BlockOperand v;
      if (w != 1 || !operand(s->params[k], v)) return false;
      op.params.push_back(v);
    }
    if (op.params.size() > static_cast<size_t>(max_opcode_args)) return false;
    b_.ops.push_back(std::move(op));
    return true;
  }

  // Statements lo..hi as one group run sample by sample: the variables the
  // block operations before it have computed go into their frame slots
  // before each sample, and the scalars the group assigns are kept from
  // each sample for the operations after it.
  void fuse(const std::vector<const Stmt*>& list, size_t lo, size_t hi) {
    BlockOp op;
    op.kind = BlockKind::Fused;
    for (size_t i = lo; i <= hi; ++i) op.stmts.push_back(list[i]);
    op.loads = current_;
    std::vector<int> written;
    for (size_t i = lo; i <= hi; ++i) assigns(list[i], written, true);
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    for (int offset : written) {
      double* kept = vector();
      op.keeps.emplace_back(offset, kept);
      set_current(offset, {kept, 1});
    }
    b_.ops.push_back(std::move(op));
  }

  bool is_assigned(int offset) const { return assigned_[static_cast<size_t>(offset)]; }

  const BlockOperand* current(int offset) const {
    const int k = current_index_[static_cast<size_t>(offset)];
    return k < 0 ? nullptr : &current_[static_cast<size_t>(k)].second;
  }

  void set_current(int offset, BlockOperand v) {
    int& k = current_index_[static_cast<size_t>(offset)];
    if (k >= 0) {
      current_[static_cast<size_t>(k)].second = v;
      return;
    }
    k = static_cast<int>(current_.size());
    current_.emplace_back(offset, v);
  }

  double* buffer(int n) {
    b_.buffers.push_back(std::make_unique<double[]>(static_cast<size_t>(n)));
    return b_.buffers.back().get();
  }

  // A vector of ksmps values, named while planning by a placeholder cell;
  // share_vectors() gives it its storage.
  double* vector() {
    placeholders_.push_back(std::make_unique<double[]>(1));
    return placeholders_.back().get();
  }

  // Gives the planned vectors their storage, a vector sharing its storage
  // with others whose values are no longer read when it is written, so
  // that the block form of a long instrument takes about as many vectors
  // as it has values alive at once.
  void share_vectors() {
    std::map<const double*, size_t> id;
    for (size_t k = 0; k < placeholders_.size(); ++k) id[placeholders_[k].get()] = k;
    const size_t none = b_.ops.size();
    std::vector<size_t> last_use(placeholders_.size(), none);
    auto used = [&](const double* data, size_t at) {
      if (auto it = id.find(data); it != id.end()) last_use[it->second] = at;
    };
    for (size_t k = 0; k < b_.ops.size(); ++k) {
      const BlockOp& op = b_.ops[k];
      for (const BlockOperand& v : op.in) used(v.data, k);
      for (const BlockOperand& v : op.params) used(v.data, k);
      for (const auto& load : op.loads) used(load.second.data, k);
      used(op.out, k);
      for (const auto& keep : op.keeps) used(keep.second, k);
    }
    std::vector<double*> storage(placeholders_.size(), nullptr);
    std::vector<double*> free;
    auto give = [&](double* placeholder) {
      if (!placeholder) return;
      double*& s = storage[id.at(placeholder)];
      if (s) return;
      if (free.empty()) {
        b_.buffers.push_back(std::make_unique<double[]>(static_cast<size_t>(ksmps_)));
        s = b_.buffers.back().get();
      } else {
        s = free.back();
        free.pop_back();
      }
    };
    std::vector<std::vector<size_t>> ends(b_.ops.size());
    for (size_t v = 0; v < placeholders_.size(); ++v)
      if (last_use[v] != none) ends[last_use[v]].push_back(v);
    for (size_t k = 0; k < b_.ops.size(); ++k) {
      // Outputs first, so that none shares storage with an input of the
      // same operation.
      give(b_.ops[k].out);
      for (const auto& keep : b_.ops[k].keeps) give(keep.second);
      for (size_t v : ends[k]) free.push_back(storage[v]);
    }
    auto storage_of = [&](const double* data) -> double* {
      auto it = id.find(data);
      return it == id.end() ? const_cast<double*>(data) : storage[it->second];
    };
    for (BlockOp& op : b_.ops) {
      for (BlockOperand& v : op.in) v.data = storage_of(v.data);
      for (BlockOperand& v : op.params) v.data = storage_of(v.data);
      for (auto& load : op.loads) load.second.data = storage_of(load.second.data);
      op.out = storage_of(op.out);
      for (auto& keep : op.keeps) keep.second = storage_of(keep.second);
    }
    placeholders_.clear();
  }

  static bool pure_operator(NodeOp op) {
    switch (op) {
      case NodeOp::Neg: case NodeOp::Not:
      case NodeOp::Add: case NodeOp::Sub: case NodeOp::Mul:
      case NodeOp::Gt: case NodeOp::Lt: case NodeOp::Ge: case NodeOp::Le:
      case NodeOp::Eq: case NodeOp::Ne: case NodeOp::And: case NodeOp::Or:
      case NodeOp::Cond:
        return true;
      default:
        return false;
    }
  }

  // True for an expression with the same value at every sample of the
  // period that cannot fail: constants, variables the pass does not assign,
  // and operators over them.
  bool constant(const Node* n) const {
    if (!n || n->width != 1) return false;
    if (n->op == NodeOp::Number) return true;
    if (n->op == NodeOp::Frame1) return !is_assigned(n->offset);
    if (n->op == NodeOp::Call) {
      const CallSite& cs = *n->call;
      if (cs.own_state || !pure_function(cs.impl)) return false;
      for (const CallArg& a : cs.args)
        if (a.kind != ArgKind::Value || !constant(a.node)) return false;
      return true;
    }
    if (!pure_operator(n->op)) return false;
    return constant(n->a) && (!n->b || constant(n->b)) && (!n->c || constant(n->c));
  }

  // The channel `input` or input[k] (k a number in range) reads, or -1.
  static int64_t input_channel(const Node* n) {
    if (n->width != 1) return -1;
    if (n->op == NodeOp::Input1) return 0;
    if (n->op != NodeOp::InputElement || n->a->op != NodeOp::Number) return -1;
    const int64_t k = element_index(n->a->value);
    return k >= 0 && k < n->limit ? k : -1;
  }

  // oscil(table, freq[, loops]) with a frequency and loop count the same at
  // every sample: the oscil kernel; otherwise the scalar adaptor.
  bool oscil_kernel(const CallSite& cs) const {
    const std::vector<CallArg>& a = cs.args;
    if (cs.impl != op_oscil || a.size() < 2 || a.size() > 3 || a[0].kind != ArgKind::Table)
      return false;
    for (size_t k = 1; k < a.size(); ++k)
      if (a[k].kind != ArgKind::Value || !constant(a[k].node)) return false;
    return true;
  }

  bool operand(const Node* n, BlockOperand& v) {
    if (!n || n->width != 1) return false;
    if (n->op == NodeOp::Frame1) {
      if (const BlockOperand* c = current(n->offset)) {
        v = *c;
        return true;
      }
      if (is_assigned(n->offset)) return false;  // read before written: feedback
    }
    if (constant(n)) {
      double* cell = buffer(1);
      b_.constants.emplace_back(n, cell);
      v = {cell, 0};
      return true;
    }
    BlockOp op;
    if (const int64_t k = input_channel(n); k >= 0) {
      op.kind = BlockKind::Input;
      op.offset = static_cast<int>(k);
    } else if (pure_operator(n->op) || n->op == NodeOp::Div) {
      op.kind = BlockKind::Arith;
      op.op = n->op;
      const Node* kids[3] = {n->a, n->b, n->c};
      for (int k = 0; k < 3; ++k)
        if (kids[k] && !operand(kids[k], op.in[k])) return false;
    } else if (n->op == NodeOp::Call) {
      const CallSite& cs = *n->call;
      if (cs.own_state) return false;
      op.call = &cs;
      const std::vector<CallArg>& a = cs.args;
      for (const CallArg& arg : a)
        if (arg.kind != ArgKind::Table && arg.kind != ArgKind::Value) return false;
      if (oscil_kernel(cs)) {
        op.kind = BlockKind::Oscil;
        op.offset = a[0].offset;
        for (size_t k = 1; k < a.size(); ++k)
          if (!operand(a[k].node, op.in[k - 1])) return false;
      } else if (SectionBlock kernel = section_kernel(cs)) {
        op.kind = BlockKind::Section;
        op.section = kernel;
        op.may_fail = adaptable(cs.impl, cs.count) == Adaptable::MayFail;
        op.fails_only_first = fails_only_at_first_call(cs.impl);
        for (size_t k = 0; k < a.size(); ++k)
          if (a[k].kind != ArgKind::Value || !operand(a[k].node, op.in[k])) return false;
      } else {
        // Any other opcode through its scalar implementation, once per
        // sample, unless its effects reach beyond its own state.
        const Adaptable how = adaptable(cs.impl, cs.count);
        if (how == Adaptable::No) return false;
        if (draws_random(cs.impl) && ++random_sites_ > 1) return false;
        op.kind = BlockKind::Scalar;
        op.may_fail = how == Adaptable::MayFail;
        op.fails_only_first = fails_only_at_first_call(cs.impl);
        for (const CallArg& arg : a) {
          BlockOperand v;
          if (arg.kind == ArgKind::Value && !operand(arg.node, v)) return false;
          op.params.push_back(v);
        }
      }
    } else {
      return false;
    }
    op.out = vector();
    b_.ops.push_back(op);
    v = {op.out, 1};
    return true;
  }

  // The kernel of a call of a two-pole filter (biquad's only when its
  // weights are the same at every sample) or an effect (reverb's when its
  // parameters fit the kernel's inputs).
  SectionBlock section_kernel(const CallSite& cs) const {
    const std::vector<CallArg>& a = cs.args;
    if ((cs.impl == op_chorus || cs.impl == op_flange) && a.size() == 3)
      return cs.impl == op_chorus ? chorus_block : flange_block;
    if (cs.impl == op_reverb && a.size() >= 2 && a.size() <= std::extent_v<decltype(BlockOp::in)>)
      return reverb_block;
    if ((cs.impl == op_lopass || cs.impl == op_hipass) && a.size() == 2)
      return cs.impl == op_lopass ? lopass_block : hipass_block;
    if ((cs.impl == op_bandpass || cs.impl == op_bandstop) && a.size() == 3)
      return cs.impl == op_bandpass ? bandpass_block : bandstop_block;
    if (cs.impl == op_biquad && a.size() == 6) {
      for (size_t k = 1; k < 6; ++k)
        if (a[k].kind != ArgKind::Value || !constant(a[k].node)) return nullptr;
      return biquad_block;
    }
    return nullptr;
  }

  Program& p_;
  AudioBlock& b_;
  int ksmps_;
  bool output_to_bus_;     // output statements write a bus, not the instance's output
  int random_sites_ = 0;  // call sites that draw from the shared generator
  std::vector<bool> assigned_;  // by frame slot: the audio pass assigns it
  std::vector<std::pair<int, BlockOperand>> current_;  // their latest values
  std::vector<int> current_index_;  // by frame slot: its entry in current_, or -1
  std::vector<std::unique_ptr<double[]>> placeholders_;  // see vector()
};

// An operator over two operands, with a loop for each combination of a
// vector and one value for the period.
template <class F>
void arith2(const BlockOp& op, int n, F f) {
  const double* x = op.in[0].data;
  const double* y = op.in[1].data;
  double* out = op.out;
  if (op.in[0].step && op.in[1].step) {
    for (int i = 0; i < n; ++i) out[i] = f(x[i], y[i]);
  } else if (op.in[0].step) {
    const double y0 = y[0];
    for (int i = 0; i < n; ++i) out[i] = f(x[i], y0);
  } else if (op.in[1].step) {
    const double x0 = x[0];
    for (int i = 0; i < n; ++i) out[i] = f(x0, y[i]);
  } else {
    const double v = f(x[0], y[0]);
    for (int i = 0; i < n; ++i) out[i] = v;
  }
}

void run_arith(const BlockOp& op, int n) {
  switch (op.op) {
    case NodeOp::Neg: {
      const double* x = op.in[0].data;
      const int sx = op.in[0].step;
      for (int i = 0; i < n; ++i) op.out[i] = -x[i * sx];
      return;
    }
    case NodeOp::Not: {
      const double* x = op.in[0].data;
      const int sx = op.in[0].step;
      for (int i = 0; i < n; ++i) op.out[i] = x[i * sx] == 0 ? 1.0 : 0.0;
      return;
    }
    case NodeOp::Add: return arith2(op, n, [](double x, double y) { return x + y; });
    case NodeOp::Sub: return arith2(op, n, [](double x, double y) { return x - y; });
    case NodeOp::Mul: return arith2(op, n, [](double x, double y) { return x * y; });
    case NodeOp::Gt: return arith2(op, n, [](double x, double y) { return x > y ? 1.0 : 0.0; });
    case NodeOp::Lt: return arith2(op, n, [](double x, double y) { return x < y ? 1.0 : 0.0; });
    case NodeOp::Ge: return arith2(op, n, [](double x, double y) { return x >= y ? 1.0 : 0.0; });
    case NodeOp::Le: return arith2(op, n, [](double x, double y) { return x <= y ? 1.0 : 0.0; });
    case NodeOp::Eq: return arith2(op, n, [](double x, double y) { return x == y ? 1.0 : 0.0; });
    case NodeOp::Ne: return arith2(op, n, [](double x, double y) { return x != y ? 1.0 : 0.0; });
    case NodeOp::And:
      return arith2(op, n, [](double x, double y) { return x != 0 && y != 0 ? 1.0 : 0.0; });
    case NodeOp::Or:
      return arith2(op, n, [](double x, double y) { return x != 0 || y != 0 ? 1.0 : 0.0; });
    case NodeOp::Cond: {
      const BlockOperand* in = op.in;
      for (int i = 0; i < n; ++i)
        op.out[i] = in[0].data[i * in[0].step] == 0 ? in[2].data[i * in[2].step]
                                                    : in[1].data[i * in[1].step];
      return;
    }
    default:
      internal_error("Unknown operator in the audio block.");
  }
}

void run_output(const BlockOp& op, Run& r, int n) {
  Context* c = r.ctx;
  const int count = static_cast<int>(op.params.size());
  const double* values[max_opcode_args];
  int steps[max_opcode_args];
  for (int k = 0; k < count; ++k) {
    values[k] = op.params[static_cast<size_t>(k)].data;
    steps[k] = op.params[static_cast<size_t>(k)].step;
  }
  if (c->rs->output_bus_flag && !c->output_bus_effect)
    bus_write_period(op.stmt->output_bus, values, steps, count, n);
  else
    instance_output_period(c, values, steps, count, n);
}

// A call site through its scalar implementation: the argument records
// filled as the walk fills them (tables once, as no audio statement can
// change a table slot), then one call per sample.
void run_scalar(const BlockOp& op, Run& r, int n) {
  const CallSite& cs = *op.call;
  OpcodeArg* rec = cs.buffer;
  const size_t count = cs.args.size();
  const BlockOperand* in = op.params.data();
  // Values that are one for the period are filled once too.
  int varying[max_opcode_args];
  int count_varying = 0;
  for (size_t k = 0; k < count; ++k) {
    const CallArg& a = cs.args[k];
    if (a.kind == ArgKind::Table) {
      rec[k].value = r.frame[a.offset].value;
      rec[k].table = r.frame[a.offset].table;
      continue;
    }
    rec[k].table = nullptr;
    rec[k].value = in[k].data[0];
    if (in[k].step != 0) varying[count_varying++] = static_cast<int>(k);
  }
  OpcodeState& state = r.slots[cs.slot];
  const OpcodeEnv& env = r.ctx->env;
  for (int i = 0; i < n; ++i) {
    for (int v = 0; v < count_varying; ++v) rec[varying[v]].value = in[varying[v]].data[i];
    op.out[i] = cs.impl(env, state, rec, cs.count);
  }
}

// A fused group: its statements sample by sample as the walk runs them
// (none of them jumps), between the loads of the vectors computed before it
// and the keeping of the values it assigns.
void run_fused(const Program& p, const BlockOp& op, Run& r, int n) {
  Context* c = r.ctx;
  int resume = 0;
  for (int i = 0; i < n; ++i) {
    c->sample_index = i;
    r.sample = i;
    for (const auto& [offset, v] : op.loads) r.frame[offset].value = v.at(i);
    for (const Stmt* s : op.stmts) {
      if (s->op == StmtOp::AssignScalar) {
        const double v = scalar(s->expr, r);
        if (s->stores[2]) r.frame[s->lv_offset].value = v;
        continue;
      }
      exec_stmt(p, *s, 2, r, resume);
    }
    for (const auto& [offset, kept] : op.keeps) kept[i] = r.frame[offset].value;
  }
  c->sample_index = 0;
  r.sample = 0;
}

// Runs the audio pass a period at a time; false (having changed nothing)
// when this period must take the per-sample walk, which then raises the
// error the block form would have met in another order.
bool run_audio_block(const Program& p, const AudioBlock& b, Run& r, int n) {
  for (const auto& [node, cell] : b.constants) *cell = node->fn(node, r);
  // Operations that could stop the run: with more than one, the first
  // message could be another than the per-sample order gives.
  const OpcodeEnv& env = r.ctx->env;
  int may_fail = 0;
  for (const BlockOp& op : b.ops) {
    if (op.kind == BlockKind::Fused) {
      ++may_fail;  // any statement of the group could stop the run
      continue;
    }
    if (op.kind == BlockKind::Arith && op.op == NodeOp::Div) {
      // A divisor that is one value for the period and not 0 cannot fail.
      may_fail += op.in[1].step != 0 || op.in[1].data[0] == 0;
      continue;
    }
    if (op.kind == BlockKind::Scalar || op.kind == BlockKind::Section) {
      if (op.kind == BlockKind::Scalar)
        for (const CallArg& a : op.call->args)
          if (a.kind == ArgKind::Table && a.needs_table && !r.frame[a.offset].table) return false;
      may_fail += op.may_fail && !(op.fails_only_first && !r.slots[op.call->slot].empty());
      continue;
    }
    if (op.kind != BlockKind::Oscil) continue;
    const Wavetable* t = r.frame[op.offset].table;
    if (!t) return false;
    if (!oscil_block_cannot_fail(env, r.slots[op.call->slot], *t, op.in[0].data[0])) ++may_fail;
  }
  if (may_fail > 1) return false;
  for (const BlockOp& op : b.ops) {
    switch (op.kind) {
      case BlockKind::Arith:
        if (op.op == NodeOp::Div) {
          const BlockOperand x = op.in[0], y = op.in[1];
          for (int i = 0; i < n; ++i) {
            const double d = y.at(i);
            if (d == 0) divide_error();
            op.out[i] = x.at(i) / d;
          }
          break;
        }
        run_arith(op, n);
        break;
      case BlockKind::Oscil: {
        const double loops = op.call->args.size() > 2 ? op.in[1].data[0] : -1;
        oscil_block(env, r.slots[op.call->slot], *r.frame[op.offset].table, op.in[0].data[0],
                    loops, op.out, n);
        break;
      }
      case BlockKind::Section:
        op.section(env, r.slots[op.call->slot], op.in, op.out, n);
        break;
      case BlockKind::Scalar:
        run_scalar(op, r, n);
        break;
      case BlockKind::Input:
        if (op.offset < r.inputs && r.input[op.offset]) {
          const double* x = r.input[op.offset];
          for (int i = 0; i < n; ++i) op.out[i] = x[i];
        } else {
          for (int i = 0; i < n; ++i) op.out[i] = 0.0;
        }
        break;
      case BlockKind::Fused:
        run_fused(p, op, r, n);
        break;
      case BlockKind::Output:
        run_output(op, r, n);
        break;
      case BlockKind::Sbsynth:
        sbsynth_period(*op.stmt, r, n);
        break;
      case BlockKind::Store:
        r.frame[op.offset].value = op.in[0].data[(n - 1) * op.in[0].step];
        break;
    }
  }
  return true;
}

}  // namespace

void plan_audio_block(Program& p, int ksmps, bool output_to_bus) {
  p.audio_block = AudioBlock{};
  p.audio_block.ksmps = ksmps;
  BlockPlanner planner(p, ksmps, output_to_bus);
  const bool usable = planner.plan();
  if (!usable) p.audio_block = AudioBlock{};
  p.audio_block.usable = usable;
}

void bind_node_handlers(Program& p) {
  for (Node& n : p.nodes) n.fn = entry_for(n);
}

void execute_code(Context* c, int rate) {
  const Program& p = *c->program;
  Run r = make_run(c);
  int resume = 0;
  exec_block(p, p.blocks[0], pass_index(rate), r, resume);
}

void execute_audio(Context* c, int ksmps) {
  const Program& p = *c->program;
  const CodeBlock& top = p.blocks[0];
  Run r = make_run(c);
  if (p.audio_block.usable && p.audio_block.ksmps == ksmps &&
      run_audio_block(p, p.audio_block, r, ksmps)) {
    c->sample_index = 0;
    return;
  }
  int resume = 0;
  for (int s = 0; s < ksmps; ++s) {
    c->sample_index = s;
    r.sample = s;
    exec_block(p, top, 2, r, resume);
  }
  c->sample_index = 0;
}

double evaluate_root(Context* c, const Program& p, double* result, int rate) {
  const Node* n = p.root;
  if (!n || n->op == NodeOp::Zero) return 0.0;
  const int saved = c->env.pass;
  c->env.pass = rate;
  Run r = make_run(c);
  double value;
  if (n->width <= 1) {
    value = eval1(n, r);
    result[0] = value;
  } else {
    const double* v = evalN(n, r);
    std::copy(v, v + n->width, result);
    value = v[0];
  }
  c->env.pass = saved;
  return value;
}
