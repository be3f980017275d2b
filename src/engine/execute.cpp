// The inner loop: evaluation of compiled expressions and execution of
// compiled statements, the per-sample walk (see program.h for the form; the
// block form of the audio pass is audio_block.cpp).  Everything here runs
// per sample; it allocates nothing and looks nothing up by name.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/run_state.h"
#include "engine/walk.h"
#include "frontend/diagnostics.h"
#include "frontend/tokens.h"
#include "ground/list_items.h"
#include "ground/report.h"
#include "opcodes/basic_ops.h"
#include "opcodes/signal_ops.h"
#include "tablegen/wavetable.h"

// Gathers the context's raw pointers once, so that node handlers need not go through vectors. The
// pointers stay valid only while `frame`, `call_slots` and the instance's input keep their
// storage, so a run is built afresh for each execution and not kept. Without an instance `input`
// stays null and `inputs` 0, and input reads then give 0.
EvalRun make_run(Context* c) {
  EvalRun r{};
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

void divide_error() { runtime_error("Divide by zero.\n"); }

void missing_table(const CallSite& cs, const CallArg& a) {
  runtime_errorf("Opcode '%s': argument #%d has no wavetable.", cs.name, a.position);
}

namespace {

using Run = EvalRun;

// Indexed by pass number: 0 initialisation, 1 control, 2 audio. The per-pass arrays of a statement
// (`stores`, `acts`, `run`, `jump.resume`) use the same numbering, and execute_audio passes the 2
// literally.
constexpr int pass_rates[3] = {IVAR, KSIG, ASIG};

// `limit` is the element count, so the message shows limit - 1, the highest valid index. It does
// not return, which lets callers use the index straight after their check.
[[noreturn, gnu::cold]] void bounds_error(const char* name, int limit, int64_t index) {
  runtime_errorf("Array '%s' out of bounds (max %d, index %lld)", name, limit - 1,
               static_cast<long long>(index));
}

[[noreturn, gnu::cold]] void undeclared_error(const char* name) {
  runtime_errorf("Wavetable '%s' undeclared.\n", name);
}

[[noreturn, gnu::cold]] void loop_limit_error(int line, long long limit) {
  runtime_errorf("The while loop of line %d did not end after %lld passes (-looplimit).", line,
                 limit);
}

// A channel past the last one, or one with a null buffer, reads as silence. Negative channels are
// not caught here; callers that compute an index must reject them first.
inline double input_sample(const Run& r, int64_t channel) {
  return channel < r.inputs && r.input[channel] ? r.input[channel][r.sample] : 0.0;
}

const double* evalN(const Node* n, Run& r);

// The value of a node of width 0 or 1.
inline double eval1(const Node* n, Run& r) { return n->fn(n, r); }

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

// With three entries, index 1.2 picks entry 2, while 2.5 is above 2 and is an error although its
// integer part would fit. A negative offset marks a name in the map that has no table in this
// frame.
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

// Arguments are evaluated left to right into the call site's buffer, flattened so that a wide
// argument fills several consecutive records. The buffer is partly filled while later arguments
// are evaluated, so a call nested in an argument must not use the same one.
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
        // The elements are copied out at once because evalN returns the node's own buffer, which
        // the next evaluation of that node overwrites.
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
        // Writes no record, so it also has to skip the table check below, which would otherwise
        // look at the record of the argument before.
        continue;
    }
    // `rec` has already moved on, so the record just written is rec[-1].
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

// The check against `limit` is what keeps the access inside the array: the elements lie in
// consecutive frame slots, and slot offset + limit may belong to another variable.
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

// Both branches are evaluated before the choice, so an opcode call in the branch not taken still
// runs and advances its state.
double cond_node(const Node* n, Run& r) {
  const double c = scalar(n->a, r);
  const double x = scalar(n->b, r);
  const double y = scalar(n->c, r);
  return c == 0 ? y : x;
}

// The state belongs to the call site itself when `own_state` is set, otherwise to the context's
// slots. In the second case contexts running the same program keep separate opcode states.
double call_node(const Node* n, Run& r) {
  const CallSite& cs = *n->call;
  return call(cs, cs.own_state ? *cs.own_state : r.slots[cs.slot], r);
}

// Each element of an opcode array has its own state, in consecutive slots: with slot 10 and
// slot_count 4, index 2 uses slot 12 and index 4 is an error. The index is evaluated before the
// call's arguments.
double array_call_node(const Node* n, Run& r) {
  const CallSite& cs = *n->call;
  const int64_t i = trunc_index(scalar(n->a, r));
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

// Binary operators (binary_ops of walk.h), specialised for operands that
// are variables or constants (fetched in place) or anything else
// (evaluated).  Both operands are evaluated, left to right, before the
// operator applies.
struct FromFrame {
  static double get(const Node* c, Run& r) { return r.frame[c->offset].value; }
};
struct FromConst {
  static double get(const Node* c, Run&) { return c->value; }
};
struct FromNode {
  static double get(const Node* c, Run& r) { return c->fn(c, r); }
};

// Division, the one binary operator that can fail.
struct DivOp {
  static double apply(double x, double y) {
    // Catches -0.0 as well, since it compares equal to 0. A NaN divisor passes and gives NaN.
    if (y == 0) divide_error();
    return x / y;
  }
};

template <class Op, class A, class B>
double binary_node(const Node* n, Run& r) {
  const double x = A::get(n->a, r);
  const double y = B::get(n->b, r);
  return Op::apply(x, y);
}

// The numbers are the row and column positions in the table of binary_entry; the two must change
// together.
int operand_kind(const Node* c) {
  return c->op == NodeOp::Frame1 ? 0 : c->op == NodeOp::Number ? 1 : 2;
}

template <class Op>
NodeFn binary_entry(const Node& n) {
  // Rows stand for the left operand, columns for the right. A variable times a constant takes
  // entries[0][1] and so reads both operands without an indirect call.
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
  // Must come before the switch: a wide node used where one value is wanted has to go through
  // evalN and yield element 0, whatever its operator.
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
    case NodeOp::Add: case NodeOp::Sub: case NodeOp::Mul:
    case NodeOp::Gt: case NodeOp::Lt: case NodeOp::Ge: case NodeOp::Le:
    case NodeOp::Eq: case NodeOp::Ne: case NodeOp::And: case NodeOp::Or:
      return with_binary_op(
          n.op, [&n](auto op) { return binary_entry<decltype(op)>(n); },
          [] { return zero_node; });
    case NodeOp::Div: return binary_entry<DivOp>(n);
    case NodeOp::Cond: return cond_node;
    case NodeOp::Call: return call_node;
    case NodeOp::ArrayCall: return array_call_node;
    case NodeOp::UserCall: return user_call_node;
  }
  return zero_node;
}

// Applies `f` element by element, repeating a scalar operand: {1, 2, 3} + 10 gives {11, 12, 13}.
// The left result is held by pointer while the right operand is evaluated, so the two operand
// nodes need separate `out` buffers.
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

// The result is the node's own `out` buffer, valid until the same node is evaluated again; a
// caller that needs it longer must copy it. Even plain frame arrays are copied there, so the
// result does not change when the frame is written later.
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
        // With index 1.2, element 2 comes from 1.2 + 0.5 + 2 = 3.7, that is array element 3. An
        // opcode call inside the index runs w times per evaluation, once for each element.
        const int64_t e = trunc_index(scalar(n->a, r) + 0.5 + i);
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
    case NodeOp::Add: case NodeOp::Sub: case NodeOp::Mul:
    case NodeOp::Gt: case NodeOp::Lt: case NodeOp::Ge: case NodeOp::Le:
    case NodeOp::Eq: case NodeOp::Ne: case NodeOp::And: case NodeOp::Or:
      return with_binary_op(
          n->op,
          [&](auto op) {
            return combine(n, r, [](double x, double y) { return decltype(op)::apply(x, y); });
          },
          [n]() -> const double* { return n->out; });
    case NodeOp::Div: return combine(n, r, DivOp::apply);
    // The choice is made for each element, and each of the three operands may be a scalar: c = {1,
    // 0}, x = 5, y = {7, 8} gives {5, 8}. As in the scalar form, both branches are evaluated in
    // full.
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

// Index and expression are evaluated even in a pass that does not store, so that opcode calls in
// them still run. Bounds are checked only when storing, element by element: with lv_limit 4, start
// 3 and width 2, element 3 is written before element 4 raises the error.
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
  // All elements are computed before the first store, so an array may appear on both sides of the
  // assignment; the right side sees its old values throughout.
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
  // In the audio pass these fields keep the values SbsynthCall starts with, so the glue must rely
  // only on the buses and the voice slot there.
  if (pass_rates[pass] != ASIG) {
    double* main[3] = {&call.bank_slot, &call.key, &call.velocity};
    for (size_t k = 0; k < s.params.size() && k < 3; ++k) *main[k] = first(s.params[k], r);
    const double defaults[3] = {static_cast<double>(c->default_preset),
                                static_cast<double>(c->default_channel),
                                static_cast<double>(c->default_bank)};
    double* options[3] = {&call.preset, &call.channel, &call.bank};
    // An option left out takes the context's default.
    for (int k = 0; k < 3; ++k) *options[k] = s.options[k] ? first(s.options[k], r) : defaults[k];
    // Holds only when the call names no preset itself; an explicit preset wins over
    // `default_from_note`.
    call.channel_program = !s.options[0] && c->default_from_note;
  }
  if (c->rs->sbsynth_glue) c->rs->sbsynth_glue(c, pass_rates[pass], call);
}

}  // namespace

// A whole period through the period glue, or sample by sample through the
// glue when no period glue is installed.
void sbsynth_period(const Stmt& s, EvalRun& r, int n) {
  Context* c = r.ctx;
  SbsynthCall call;
  for (int k = 0; k < 3; ++k) call.buses[k] = s.buses[k];
  call.voice_slot = s.voice_slot;
  if (c->rs->sbsynth_period_glue) {
    c->rs->sbsynth_period_glue(c, call, n);
    return;
  }
  if (!c->rs->sbsynth_glue) return;
  // The glue receives the context and not the run, so the current sample is passed through
  // `sample_index`. It is put back to 0 afterwards, as execute_audio does at the end of its
  // period.
  for (int i = 0; i < n; ++i) {
    c->sample_index = i;
    c->rs->sbsynth_glue(c, ASIG, call);
  }
  c->sample_index = 0;
}

// Returns -1 when execution goes on after the statement. A value of 0 or more comes from a jump
// inside a nested block: 0 means it resumes in the block holding this statement, at `resume`, and
// higher values mean that further blocks must be left. The statement's own jump is handled by
// exec_block, not here.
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
      // The value is dropped; the expression is evaluated for the effects of the calls in it.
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
    case StmtOp::While: {
      // One execution makes at most loop_limit passes (0: no limit).
      const RunState* rs = r.ctx->rs;
      const long long limit = rs && rs->loop_limit > 0 ? rs->loop_limit : LLONG_MAX;
      // The condition is tested before the count, so a loop may make exactly `limit` passes. With
      // limit 2, the third test ends the loop normally if it is 0 and raises the error otherwise.
      for (long long left = limit;; --left) {
        if (eval1(s.expr, r) == 0) return -1;
        if (left == 0) [[unlikely]] loop_limit_error(s.line, limit);
        const int up = exec_block(p, p.blocks[static_cast<size_t>(s.block)], pass, r, resume);
        // A jump out of the body ends the loop without testing the condition again.
        if (up >= 0) return up;
      }
    }
    case StmtOp::Instr: {
      const int n = static_cast<int>(s.params.size());
      // The parameters are evaluated in whichever pass runs the statement, but an instance is
      // started only in the control pass, so one execution cannot start a note for every sample.
      for (int k = 0; k < n; ++k) s.values[k] = first(s.params[k], r);
      if (pass_rates[pass] == KSIG) start_instance(r, s, n);
      return -1;
    }
    case StmtOp::Extend: {
      const double seconds = first(s.expr, r);
      Instance* inst = r.ctx->instance;
      if (!inst) return -1;
      if (InstanceHost* host = r.ctx->rs->instance_host) host->extend(inst, seconds);
      // Done with or without a host: the extended instance must no longer read as released.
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
      // A context marked `output_bus_effect` keeps writing through instance_output even while the
      // run sends other output to the bus.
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

namespace {

// Runs the statements of a block that concern this pass.  Returns -1, or
// the number of enclosing blocks that a jump still has to leave (its resume
// position is then in `resume`).
int exec_block(const Program& p, const CodeBlock& b, int pass, Run& r, int& resume) {
  // The list holds just this pass's statements, so positions in it differ between passes. That is
  // why a jump stores one resume position per pass.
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
    // A statement may be listed without acting in this pass; it is then there for its jump alone.
    if (s.acts[pass]) up = exec_stmt(p, s, pass, r, resume);
    if (up < 0) {
      if (s.jump.levels < 0) {
        ++k;
        continue;
      }
      // Reached when the statement itself did not jump. Levels 0 resumes in this block, backwards
      // or forwards. Levels 1 returns 0 from here, which exec_stmt hands on, and the enclosing
      // block then continues at `resume`.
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

}  // namespace

// Must run once the nodes are final and before the first evaluation. The choice depends on a
// node's operator and width and, for scalar binary operators, on the operators of its operands, so
// changing any of these later calls for binding again.
void bind_node_handlers(Program& p) {
  for (Node& n : p.nodes) n.fn = entry_for(n);
}

// Block 0 is the top level. The result of exec_block is ignored, so a jump that leaves the top
// block simply ends the pass.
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
  if (p.audio_block.usable && p.audio_block.ksmps == ksmps) {
    // On false the whole period is walked from sample 0, so run_audio_block must refuse before it
    // has done anything that the walk would repeat.
    if (run_audio_block(p, r, ksmps)) {
      c->sample_index = 0;
      return;
    }
    ++p.audio_block.periods_walked;
  }
  int resume = 0;
  // All statements run for one sample before the next sample starts, so a variable read before it
  // is assigned holds the previous sample's value. Both copies of the index are needed: input
  // nodes read `r.sample`, while code given the context reads `sample_index`.
  for (int s = 0; s < ksmps; ++s) {
    c->sample_index = s;
    r.sample = s;
    exec_block(p, top, 2, r, resume);
  }
  c->sample_index = 0;
}

// Writes all elements to `result`, which needs room for the root's width and at least one value,
// and returns element 0: {4, 5, 6} is copied whole and gives 4. With no root, or a Zero root, it
// returns 0 and leaves `result` untouched.
double evaluate_root(Context* c, const Program& p, double* result, int rate) {
  const Node* n = p.root;
  if (!n || n->op == NodeOp::Zero) return 0.0;
  const int saved = c->env.pass;
  // Opcodes receive `env` and can see the pass in it, so it is set to the requested rate for this
  // evaluation and put back afterwards for the caller.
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
