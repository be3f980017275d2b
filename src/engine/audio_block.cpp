// The block form of the audio pass (program.h describes it): the planner,
// which turns an instrument's audio statements into block operations when
// its program is compiled, and the runner, which runs them a control period
// at a time.  The per-sample walk (execute.cpp) stays the general form: the
// fused group runs its statements, and a period the block form cannot take
// is walked.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/run_state.h"
#include "engine/walk.h"
#include "ground/report.h"
#include "opcodes/core_opcodes.h"

namespace {

unsigned traits_of(OpcodeImpl f) { return opcode_block_info(f).traits; }

// Opcodes whose effects reach beyond their own state within a sample (table
// writes, the global tuning, printing): their order against the other
// statements matters, so they run in the fused group.
constexpr unsigned order_bound =
    OpcodeTrait::writes_tables | OpcodeTrait::retunes | OpcodeTrait::prints;

// ---- planning ----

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
    bool outside = false;     // effects seen outside the instance (printing, sbsynth)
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
      const unsigned traits = traits_of(cs.impl);
      if (traits & OpcodeTrait::draws_random) ++t.random_sites;
      if (traits & OpcodeTrait::writes_tables) t.table_writes = true;
      if (traits & OpcodeTrait::retunes) t.retunes = true;
      if (traits & OpcodeTrait::prints) t.outside = true;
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
    // sbsynth's voices add into its buses.
    if (s->op == StmtOp::Outbus || (s->op == StmtOp::Output && output_to_bus_) ||
        s->op == StmtOp::Sbsynth)
      t.bus_write = true;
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
      // Its arguments are not read in the audio pass: its voices run a
      // whole period at once.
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
    if (traits_of(cs.impl) & order_bound) return false;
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
  // (which `input` may be reading); a statement with effects seen outside
  // the instance, and every statement after it (an error that a later
  // statement raises must not find it run for later samples).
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
      if (t[i].outside || (i > 0 && t[i - 1].outside)) {
        fused[i] = true;
        t[i].outside = true;
      }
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
      for (const BlockArg& v : op.args) used(v.data, k);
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
      for (BlockArg& v : op.args) v.data = storage_of(v.data);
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
  // period: constants, variables the pass does not assign, and operators
  // and pure opcodes over them.  Of these only a division can fail.
  bool constant(const Node* n) const {
    if (!n || n->width != 1) return false;
    if (n->op == NodeOp::Number) return true;
    if (n->op == NodeOp::Frame1) return !is_assigned(n->offset);
    if (n->op == NodeOp::Call) {
      const CallSite& cs = *n->call;
      if (cs.own_state || !(traits_of(cs.impl) & OpcodeTrait::pure)) return false;
      for (const CallArg& a : cs.args)
        if (a.kind != ArgKind::Value || !constant(a.node)) return false;
      return true;
    }
    if (!pure_operator(n->op) && n->op != NodeOp::Div) return false;
    return constant(n->a) && (!n->b || constant(n->b)) && (!n->c || constant(n->c));
  }

  static bool divides(const Node* n) {
    if (!n) return false;
    if (n->op == NodeOp::Div) return true;
    if (n->op == NodeOp::Call) {
      for (const CallArg& a : n->call->args)
        if (divides(a.node)) return true;
      return false;
    }
    return divides(n->a) || divides(n->b) || divides(n->c);
  }

  // The channel `input` or input[k] (k a number in range) reads, or -1.
  static int64_t input_channel(const Node* n) {
    if (n->width != 1) return -1;
    if (n->op == NodeOp::Input1) return 0;
    if (n->op != NodeOp::InputElement || n->a->op != NodeOp::Number) return -1;
    const int64_t k = element_index(n->a->value);
    return k >= 0 && k < n->limit ? k : -1;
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
      b_.constants_may_fail = b_.constants_may_fail || divides(n);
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
      if (!call(*n->call, op)) return false;
    } else {
      return false;
    }
    op.out = vector();
    b_.ops.push_back(op);
    v = {op.out, 1};
    return true;
  }

  // A call site as a block operation: its kernel, or its implementation
  // per sample, over its arguments (values and tables only), unless its
  // effects reach beyond its own state or it is a second random call site.
  bool call(const CallSite& cs, BlockOp& op) {
    if (cs.own_state) return false;
    const OpcodeBlockInfo info = opcode_block_info(cs.impl);
    if (info.traits & order_bound) return false;
    if ((info.traits & OpcodeTrait::draws_random) && ++random_sites_ > 1) return false;
    op.kind = BlockKind::Call;
    op.call = &cs;
    op.kernel = info.kernel;
    for (const CallArg& arg : cs.args) {
      BlockArg v;
      if (arg.kind == ArgKind::Table) {
        op.tables.emplace_back(static_cast<int>(op.args.size()), arg.offset);
        if (arg.needs_table) b_.needed_tables.push_back(arg.offset);
      } else {
        BlockOperand value;
        if (arg.kind != ArgKind::Value || !operand(arg.node, value)) return false;
        v.data = value.data;
        v.step = value.step;
      }
      op.args.push_back(v);
    }
    return true;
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

// ---- running a period ----
//
// Every operation runs the samples [0, horizon) in the list's order, which
// is the walk's order within a sample (operands before their operator,
// statements in order).  An operation that stops the run at sample i leaves
// its error pending and the horizon at i: the walk would have met it after
// the samples before i of every operation and after sample i of those before
// it, so the later operations need only the samples before i, and one of
// them that fails at an earlier sample comes first in the walk.  The pending
// error is raised once the list is done; nothing computed past it is seen,
// as the run ends there.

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

// Division: the quotients before the first zero divisor, which stops the
// run at its sample.
void run_divide(const BlockOp& op, int n) {
  const BlockOperand y = op.in[1];
  int zero = n;
  for (int i = 0; i < n; ++i)
    if (y.at(i) == 0) {
      zero = i;
      break;
    }
  arith2(op, zero, [](double a, double b) { return a / b; });
  if (zero < n) at_sample(zero, [] { divide_error(); });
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
    case NodeOp::Add: case NodeOp::Sub: case NodeOp::Mul:
    case NodeOp::Gt: case NodeOp::Lt: case NodeOp::Ge: case NodeOp::Le:
    case NodeOp::Eq: case NodeOp::Ne: case NodeOp::And: case NodeOp::Or:
      return with_binary_op(
          op.op,
          [&](auto o) {
            arith2(op, n, [](double x, double y) { return decltype(o)::apply(x, y); });
          },
          [] {});
    case NodeOp::Div: return run_divide(op, n);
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

void run_output(const BlockOp& op, EvalRun& r, int n) {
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

// A call site without a kernel: its implementation once per sample, the
// argument records filled as the walk fills them (tables and the values
// that are one for the period once).
void run_scalar(const BlockOp& op, EvalRun& r, int n) {
  const CallSite& cs = *op.call;
  OpcodeArg* rec = cs.buffer;
  const int count = static_cast<int>(op.args.size());
  const BlockArg* in = op.args.data();
  int varying[max_opcode_args];
  int count_varying = 0;
  for (int k = 0; k < count; ++k) {
    rec[k].value = in[k].data[0];
    rec[k].table = in[k].table;
    if (in[k].step != 0) varying[count_varying++] = k;
  }
  OpcodeState& state = r.slots[cs.slot];
  const OpcodeEnv& env = r.ctx->env;
  for_samples(n, [&](int i) {
    for (int v = 0; v < count_varying; ++v) rec[varying[v]].value = in[varying[v]].data[i];
    op.out[i] = cs.impl(env, state, rec, cs.count);
  });
}

void run_call(const BlockOp& op, EvalRun& r, int n) {
  for (const auto& [k, offset] : op.tables) {
    BlockArg& a = op.args[static_cast<size_t>(k)];
    a.data = &r.frame[offset].value;
    a.step = 0;
    a.table = r.frame[offset].table;
  }
  const CallSite& cs = *op.call;
  if (op.kernel) {
    op.kernel(r.ctx->env, r.slots[cs.slot], op.args.data(), cs.count, op.out, n);
    return;
  }
  run_scalar(op, r, n);
}

// A fused group: its statements sample by sample as the walk runs them
// (none of them jumps), between the loads of the vectors computed before it
// and the keeping of the values it assigns.
void run_fused(const Program& p, const BlockOp& op, EvalRun& r, int n) {
  Context* c = r.ctx;
  int resume = 0;
  int i = 0;
  try {
    for (; i < n; ++i) {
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
  } catch (RunError& error) {
    error.set_sample(i);
    c->sample_index = 0;
    r.sample = 0;
    throw;
  }
  c->sample_index = 0;
  r.sample = 0;
}

void run_op(const Program& p, const BlockOp& op, EvalRun& r, int n) {
  switch (op.kind) {
    case BlockKind::Arith:
      run_arith(op, n);
      return;
    case BlockKind::Call:
      run_call(op, r, n);
      return;
    case BlockKind::Input:
      if (op.offset < r.inputs && r.input[op.offset]) {
        const double* x = r.input[op.offset];
        for (int i = 0; i < n; ++i) op.out[i] = x[i];
      } else {
        for (int i = 0; i < n; ++i) op.out[i] = 0.0;
      }
      return;
    case BlockKind::Fused:
      run_fused(p, op, r, n);
      return;
    case BlockKind::Output:
      run_output(op, r, n);
      return;
    case BlockKind::Sbsynth:
      sbsynth_period(*op.stmt, r, n);
      return;
    case BlockKind::Store:
      r.frame[op.offset].value = op.in[0].data[(n - 1) * op.in[0].step];
      return;
  }
}

}  // namespace

bool run_audio_block(const Program& p, EvalRun& r, int n) {
  const AudioBlock& b = p.audio_block;
  // A missing table is met where the walk meets it (before the arguments
  // after it are evaluated).
  for (int offset : b.needed_tables)
    if (!r.frame[offset].table) return false;
  if (b.constants_may_fail) {
    // A division by zero among them is met where the walk meets it.
    try {
      for (const auto& [node, cell] : b.constants) *cell = node->fn(node, r);
    } catch (const RunError&) {
      return false;
    }
  } else {
    for (const auto& [node, cell] : b.constants) *cell = node->fn(node, r);
  }
  int horizon = n;
  std::optional<RunError> first;
  for (const BlockOp& op : b.ops) {
    if (horizon == 0) break;
    try {
      run_op(p, op, r, horizon);
    } catch (RunError& error) {
      horizon = std::clamp(error.sample(), 0, horizon - 1);
      first = std::move(error);
    }
  }
  if (first) throw *first;
  return true;
}

void plan_audio_block(Program& p, int ksmps, bool output_to_bus) {
  p.audio_block = AudioBlock{};
  p.audio_block.ksmps = ksmps;
  BlockPlanner planner(p, ksmps, output_to_bus);
  const bool usable = planner.plan();
  if (!usable) p.audio_block = AudioBlock{};
  p.audio_block.usable = usable;
}
