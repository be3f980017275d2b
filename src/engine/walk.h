// The per-sample walk of compiled code (execute.cpp) as far as the block
// form of the audio pass (audio_block.cpp) uses it: what one evaluation has
// at hand, the statement executor, and the run-time errors both raise.
// Internal to the engine.
#pragma once

#include <cstdint>

#include "engine/program.h"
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

EvalRun make_run(Context* c);

// Element number of an index value: the integer part of index + 0.5 (out of
// the 32-bit range, a number that fails every bounds check).
inline int64_t element_index(double index) { return trunc_index(index + 0.5); }

// The value of a node of width 0 or 1: variables and constants are fetched
// in place, anything else is evaluated.  Saves a call for the leaves, which
// are half of all nodes.
inline double scalar(const Node* n, EvalRun& r) {
  if (n->op == NodeOp::Frame1) return r.frame[n->offset].value;
  if (n->op == NodeOp::Number) return n->value;
  return n->fn(n, r);
}

// Runs one statement in a pass.  Returns -1, or the number of enclosing
// blocks that a jump still has to leave (its resume position is then in
// `resume`).
int exec_stmt(const Program& p, const Stmt& s, int pass, EvalRun& r, int& resume);

// The element operations of the binary operators, each `apply(x, y)`.
// Both operands are evaluated before the operator applies: && and || do not
// short-circuit, and a NaN counts as non-zero.
namespace binary_ops {
struct Add { static double apply(double x, double y) { return x + y; } };
struct Sub { static double apply(double x, double y) { return x - y; } };
struct Mul { static double apply(double x, double y) { return x * y; } };
struct Gt { static double apply(double x, double y) { return x > y ? 1.0 : 0.0; } };
struct Lt { static double apply(double x, double y) { return x < y ? 1.0 : 0.0; } };
struct Ge { static double apply(double x, double y) { return x >= y ? 1.0 : 0.0; } };
struct Le { static double apply(double x, double y) { return x <= y ? 1.0 : 0.0; } };
struct Eq { static double apply(double x, double y) { return x == y ? 1.0 : 0.0; } };
struct Ne { static double apply(double x, double y) { return x != y ? 1.0 : 0.0; } };
struct And { static double apply(double x, double y) { return x != 0 && y != 0 ? 1.0 : 0.0; } };
struct Or { static double apply(double x, double y) { return x != 0 || y != 0 ? 1.0 : 0.0; } };
}  // namespace binary_ops

// Calls visit with the operation of a binary operator that cannot fail (an
// object of one of the binary_ops) and returns its result; any other node
// kind, division included, goes to `other`.
template <class Visit, class Other>
decltype(auto) with_binary_op(NodeOp op, Visit&& visit, Other&& other) {
  switch (op) {
    case NodeOp::Add: return visit(binary_ops::Add{});
    case NodeOp::Sub: return visit(binary_ops::Sub{});
    case NodeOp::Mul: return visit(binary_ops::Mul{});
    case NodeOp::Gt: return visit(binary_ops::Gt{});
    case NodeOp::Lt: return visit(binary_ops::Lt{});
    case NodeOp::Ge: return visit(binary_ops::Ge{});
    case NodeOp::Le: return visit(binary_ops::Le{});
    case NodeOp::Eq: return visit(binary_ops::Eq{});
    case NodeOp::Ne: return visit(binary_ops::Ne{});
    case NodeOp::And: return visit(binary_ops::And{});
    case NodeOp::Or: return visit(binary_ops::Or{});
    default: return other();
  }
}

[[noreturn, gnu::cold]] void divide_error();
[[noreturn, gnu::cold]] void missing_table(const CallSite& cs, const CallArg& a);

// The audio pass of an sbsynth statement for n samples at once.
void sbsynth_period(const Stmt& s, EvalRun& r, int n);

// Runs the audio pass of a period in the block form; false, having changed
// nothing, when this period must take the walk.
bool run_audio_block(const Program& p, EvalRun& r, int n);
