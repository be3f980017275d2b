// The evaluator's form.
//
// Instrument code runs once per sample for every active instance, so it is
// not interpreted from the syntax tree.  When an instrument gets its first
// instance, its code is compiled once into a `Program` that every instance
// of it shares; an instance brings only its own data (frame, opcode state
// slots, host variables, output buffers).  The Program keeps the meaning of
// the tree exactly; it only moves every decision that does not depend on
// values out of the inner loop:
//
// * Names are resolved at set-up.  A variable becomes a frame offset (with
//   its width for the bounds check), a table argument the frame offset of
//   its table, a tablemap the frame offsets of its tables, a core-opcode call
//   a `CallSite` holding the implementation entry and its state-slot number,
//   a bus name a `Bus` pointer, the `input` standard name a read of the
//   instance's input channels.  Imports and exports become lists of frame
//   and host-variable positions per rate.  Nothing is looked up by name, no
//   map is searched and nothing is allocated while an instance runs.
//
// * Every expression node is a `Node` with its static width.  A node of
//   width 1 is evaluated through its own entry function, which returns the
//   value in a register (the fast path: most audio code is scalar); the
//   entry is chosen when the program is finished and is specialised for
//   operands that are variables or constants, which are fetched in place
//   instead of being called.  An element with a constant index inside its
//   array reads its slot directly.  A wider node owns a result area of
//   `width` doubles in the program's scratch storage; its operands of width
//   1 are broadcast.  Every call site owns its flattened `OpcodeArg`
//   buffer, sized from the argument widths, and only refills the values
//   before each call.
//
// * An element reference may be wider than one: inlined opcode arrays leave
//   an instance's slice of a variable as name[start], which reads or writes
//   `width` elements from its index on, each one bounds-checked.
//
// * Statements are compiled into blocks; each block keeps, per pass (init,
//   control, audio), the list of the statements that act in that pass plus
//   those that carry a jump.  Jump targets (the statement-list nodes that
//   inlined opcodes leave where a `return` was) are resolved in advance to a
//   number of enclosing blocks to leave and a position to resume at.
//
// * Nothing observable changes: operands are evaluated in full, left to
//   right, before any element is computed (no short-circuit), opcode calls
//   happen exactly when the tree walk would make them, errors are raised at
//   the same point of the same evaluation, and the shared random generator
//   sees the same draws.
//
// * The audio pass runs a control period at a time when the instrument's
//   audio code allows it (`AudioBlock`, planned when the program is
//   compiled, audio_block.cpp): a flat list of block operations, each over
//   ksmps-long vectors, with pre-resolved operand pointers (a vector, or one
//   value for the period), its output vector and its call site's state
//   slot.  An audio variable becomes the vector of the statement that last
//   assigned it; its frame slot takes the last sample when the period ends
//   (what a later control pass sees).  Expressions over constants,
//   variables the pass does not assign and stateless opcodes (`cpsmidi`,
//   `sin`, ...) are computed once per period.  Each operation runs all
//   samples before the next starts.  That gives every sample the same
//   double operations in the same order as the per-sample walk wherever
//   statement order within a sample cannot matter; the statements where it
//   can run as one fused group, sample by sample, in their order, between
//   the block operations before and after them: a variable read before it
//   is written in the sample (feedback: from the reader through the last
//   writer), statements with no block form (audio-rate `if` and `while`,
//   `outbus`, wide values, element reads, opcode arrays, the dumps, table
//   writes), two or more call sites drawing from the shared random
//   generator, table writes with every table read, `input` reads with the
//   bus writes of the same instance, and a statement with effects seen
//   outside the instance (printing: `adump`) with every statement after it.
//   An `sbsynth` statement is one operation: its voices run the whole
//   period into its buses, which like every bus are seen only through the
//   period's output.  The group gets the vectors computed before it
//   through the frame slots, loaded before each sample, and keeps the
//   scalars it assigns for the operations after it.
//
//   What the opcodes' table (opcodes/core_opcodes.h) says of each opcode
//   decides its place: its block kernel, whether it is pure, draws random
//   numbers, writes tables, retunes or prints.
//
//   Errors, the deferred first error: the operations are listed in the
//   walk's order within a sample (operands before their operator,
//   statements in order; the hoisted constants cannot fail), and each runs
//   the samples [0, horizon), the horizon starting at ksmps.  An operation
//   that raises a run-time error at sample i leaves it pending and sets the
//   horizon to i: a later operation comes after it at sample i in the walk,
//   so it needs only the samples before i, where its inputs are exact; one
//   that fails at an earlier sample replaces the pending error, since the
//   walk meets it first.  The pending error is raised when the list is
//   done: the same error with the same message, after the same output as
//   the walk.  Nothing computed past it is seen (the run ends there and the
//   period's output is never written), and a printing statement is in the
//   group with everything after it, so nothing after it runs past the
//   group's own first error.  Every operation reports the sample of its
//   error (`RunError::sample`: the kernels through `for_samples`, the
//   scalar adaptor, the division and the fused group themselves); nothing
//   is checked per sample when nothing fails.
//
//   The walk remains for what needs it: jumps other than the return at the
//   end of an inlined opcode, the tuning changed by `settune` (every
//   statement runs in the group), code with nothing left outside the group,
//   a period in which a table argument's slot holds no table (the walk
//   reports it between the arguments before and after it) or in which a
//   division among the hoisted constants fails (the walk meets it where its
//   expression is evaluated), and the whole run with -segfault, which
//   stops where an error is raised and so must raise them in the walk's
//   order.
//
//   Kernels: an opcode with a block kernel (opcode_call.h, `BlockKernel`)
//   gets its arguments as vectors or one value for the period and does
//   what as many scalar calls would, its per-sample tests (state lookup,
//   pass, coefficient staleness, range) hoisted out of the sample loop
//   where they cannot change within the period: the oscillators,
//   `tableread`, `aphasor`, the a-rate envelopes and random sources, the
//   filters' second-order sections, the delay lines, `pluck`, `buzz`,
//   `grain` and the effects (`reverb`, `chorus`, `flange`).  Every other
//   opcode runs through the scalar adaptor, its own implementation called
//   once per sample with the argument records filled from the vectors.
//   The per-sample walk stays the general form and the fallback.
//
// * Re-entrance: an `instr` statement starts an instance (running its
//   initialisation pass) in the middle of another instance's pass.  That
//   happens only between statements, when no expression of any program is
//   half evaluated, so the shared scratch storage and argument buffers of a
//   program are never in use twice at once; the block walk keeps its state
//   on the C++ stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/instance.h"
#include "opcodes/opcode_call.h"

struct CoreOpcode;

// Pass index of a pass rate: IVAR 0, KSIG 1, ASIG 2.
int pass_index(int rate);

enum class NodeOp : uint8_t {
  Number,        // value
  String,        // a string constant used as a value: internal error
  Zero,          // any other kind: 0, result area untouched
  Undeclared,    // identifier bound to nothing
  Frame1,        // scalar variable: frame[offset]
  FrameN,        // array variable: frame[offset .. offset+width-1]
  Input1,        // `input` of width 0 or 1: channel 0 at the sample index
  InputN,        // `input`: channels 0 .. width-1
  Element,       // name[index]: frame[offset + index + i], checked against limit
  InputElement,  // input[index], checked against the instrument's input width
  Neg, Not,
  Add, Sub, Mul, Div,
  Gt, Lt, Ge, Le, Eq, Ne,
  And, Or,
  Cond,
  Call,          // core-opcode call
  ArrayCall,     // opcode-array call: index, then the call
  UserCall,      // a user opcode left unexpanded: internal error
};

struct CallSite;
struct Node;
struct EvalRun;  // what one evaluation has at hand (execute.cpp)

// The evaluation entry of a scalar node, chosen when the program is
// finished: the node's operation specialised for the kinds of its operands.
using NodeFn = double (*)(const Node* node, EvalRun& run);

struct Node {
  NodeFn fn = nullptr;
  NodeOp op = NodeOp::Zero;
  int width = 1;          // elements yielded (0 only for `input` with no channels)
  const Node* a = nullptr;  // operand; index of an element; condition of Cond
  const Node* b = nullptr;
  const Node* c = nullptr;
  int offset = 0;         // frame offset of a variable
  int limit = 0;          // bounds of an element read
  double value = 0;       // Number
  double* out = nullptr;  // result area of a node wider than 1
  const CallSite* call = nullptr;
  const char* name = "";  // variable, table or opcode name for messages
  // Build-time links, replaced by the pointers above when the program is
  // finished.
  int ia = -1, ib = -1, ic = -1, icall = -1, iout = -1;
};

// One tablemap: the frame offsets of its tables in list order (-1 for a name
// with no table symbol).
struct TablemapRef {
  std::string name;
  std::vector<int> offsets;
  std::vector<std::string> table_names;
};

enum class ArgKind : uint8_t {
  Value,          // an expression of width 1: one record
  Values,         // a wider expression: one record per element
  Table,          // a table name: the table of its frame slot
  TablemapEntry,  // tablemap[index]: the table the entry selects
  Nothing,        // `input` with no channels: no record
};

struct CallArg {
  ArgKind kind = ArgKind::Value;
  bool needs_table = false;  // matched to a table formal
  int position = 0;          // argument number from 1, for messages
  int width = 1;             // records it contributes
  int offset = 0;            // Table: frame offset
  const Node* node = nullptr;  // expression or tablemap index
  const TablemapRef* map = nullptr;
  int inode = -1;
};

struct CallSite {
  OpcodeImpl impl = nullptr;
  const char* name = "";
  int slot = 0;         // state slot; first slot of an opcode array
  int slot_count = 0;   // opcode array: its number of slots
  const char* array_name = "";
  std::vector<CallArg> args;
  OpcodeArg* buffer = nullptr;  // the flattened records, `count` of them
  int count = 0;
  // A call outside instrument code has no slot of an instance; it keeps
  // its state here for the one evaluation.
  OpcodeState* own_state = nullptr;
  int ibuffer = -1, iown = -1;
};

enum class StmtOp : uint8_t {
  AssignScalar,  // scalar variable = scalar expression
  Assign,        // general assignment
  Eval,          // expression statement
  If, IfElse, While,
  Instr, Extend, Turnoff,
  Output, Outbus, Spatialize, Sbsynth,
  Return,
  Nothing,
};

// A jump left where a `return` was: leave `levels` enclosing blocks
// (0: stay in this block), then resume at `resume[pass]` of that block's
// run list.  levels < 0: no jump.
struct Jump {
  int levels = -1;
  int block = -1;     // the block the target is in
  int position = 0;   // statement position after the target in that block
  int resume[3] = {0, 0, 0};
};

struct Stmt {
  StmtOp op = StmtOp::Nothing;
  bool acts[3] = {false, false, false};    // per pass
  bool stores[3] = {false, false, false};  // assignment stores its value
  const Node* expr = nullptr;  // value, guard, extend amount
  // Assignment target.
  const Node* index = nullptr;  // array-element lvalue: its index
  int lv_offset = 0;
  int lv_width = 1;
  int lv_limit = 1;
  const char* lv_name = "";
  // Nested blocks.
  int block = -1, else_block = -1;
  // Argument lists: params (instr, output, outbus, spatialize, the first
  // list of sbsynth) and, for sbsynth, the optional preset/channel/bank.
  std::vector<const Node*> params;
  std::vector<int> param_elements;  // elements each param appends
  const Node* options[3] = {nullptr, nullptr, nullptr};
  double* values = nullptr;  // collects output/outbus/instr values
  int value_count = 0;
  Bus* bus = nullptr;
  Bus* buses[3] = {nullptr, nullptr, nullptr};
  Bus* output_bus = nullptr;  // `output_bus`, for output statements
  const char* instrument = "";
  int voice_slot = -1;  // sbsynth: its slot in the context's voices
  Jump jump;
  int line = 0;
  // Build-time links.
  int iexpr = -1, iindex = -1, ivalues = -1;
  std::vector<int> iparams;
  int ioptions[3] = {-1, -1, -1};
};

struct CodeBlock {
  std::vector<int> stmts;                // statement ids in order
  std::vector<const Stmt*> run[3];       // per pass: statements to visit
  std::vector<int> run_position[3];      // their positions in stmts
};

// Copies between a frame and the global frame or host variables.
struct FrameCopy {
  int local = 0;    // frame offset in the instance
  int global = -1;  // global frame offset (linked, or the global table of a hosted table)
  int host = -1;    // host-variable position
  int width = 1;
  bool table = false;
};

struct HostVarSpec {
  std::string name;
  Symbol* symbol = nullptr;
  int width = 1;
  int rate = 0;
  bool imported = false;
};

// ---- The block form of the audio pass ----
//
// An operand of a block operation: a vector of ksmps values (step 1) or one
// value for the whole period (step 0).
struct BlockOperand {
  const double* data = nullptr;
  int step = 0;
  double at(int i) const { return data[i * step]; }
};

enum class BlockKind : uint8_t {
  Arith,   // an operator node over its operands
  Call,    // an opcode call: its kernel, or its implementation once per sample
  Fused,   // statements that must run sample by sample, as one group
  Input,   // a channel of `input` (offset: the channel)
  Output,  // the output statement, sample by sample in sample order
  Sbsynth, // an sbsynth statement: its voices' whole period into its buses
  Store,   // frame slot <- the last sample of a vector
};

struct BlockOp {
  BlockKind kind = BlockKind::Arith;
  NodeOp op = NodeOp::Zero;  // Arith: the operator
  BlockOperand in[3];        // Arith: the operands; Store: the vector
  double* out = nullptr;     // ksmps values
  const CallSite* call = nullptr;
  BlockKernel kernel = nullptr;  // Call: none runs the implementation per sample
  // Call: one per argument record.  A table argument's table (and value)
  // come from its frame slot, filled in before each call: the instances of
  // the program share the operation, and one runs at a time.
  mutable std::vector<BlockArg> args;
  std::vector<std::pair<int, int>> tables;  // Call: (argument, frame offset) of each table
  const Stmt* stmt = nullptr;          // Output
  std::vector<BlockOperand> params;    // Output: one per value
  int offset = 0;                      // Store: the variable; Input: channel
  // Fused: its statements; the vectors loaded into frame slots before each
  // sample; the frame slots kept after each sample.
  std::vector<const Stmt*> stmts;
  std::vector<std::pair<int, BlockOperand>> loads;
  std::vector<std::pair<int, double*>> keeps;
};

struct AudioBlock {
  bool usable = false;
  int ksmps = 0;
  std::vector<std::unique_ptr<double[]>> buffers;
  // Expressions without calls and without variables the pass assigns: the
  // same value at every sample, evaluated once at the start of the period.
  // When one divides, a period in which one fails takes the walk.
  std::vector<std::pair<const Node*, double*>> constants;
  bool constants_may_fail = false;
  // Frame slots of the table arguments that must hold a table: a period
  // in which one does not takes the walk, which reports it where it is met.
  std::vector<int> needed_tables;
  std::vector<BlockOp> ops;
  // Periods handed to the walk (a missing table, a failing hoisted
  // division); what the tests check stays 0 for ordinary code.
  mutable int64_t periods_walked = 0;
};

struct Program {
  InstrDecl* instrument = nullptr;  // none for a lone expression
  int frame_size = 0;
  int call_slots = 0;
  int voice_slots = 0;  // one per sbsynth statement
  // An sbsynth statement names no preset: a MIDI note plays the program of
  // its channel.
  bool sbsynth_plays_program = false;

  std::vector<Node> nodes;
  std::vector<CallSite> calls;
  std::vector<Stmt> stmts;
  std::vector<CodeBlock> blocks;       // blocks[0]: the instrument's code
  std::vector<std::unique_ptr<TablemapRef>> tablemaps;
  std::vector<double> scratch;         // result areas and value buffers
  std::vector<OpcodeArg> records;      // argument buffers of the call sites
  std::vector<OpcodeState> own_states; // state of calls outside instrument code
  const Node* root = nullptr;          // a lone expression
  int iroot = -1;

  // Instance set-up and the imports and exports of each pass.
  std::vector<int> param_offsets;      // parameters in order
  std::vector<Symbol*> local_tables;   // tables generated at initialisation
  // Local tables every instance would generate alike (literal arguments, a
  // deterministic generator, not exported, and no call in the instrument
  // that can change a table): generated at the first instance and shared.
  std::vector<Symbol*> shared_table_symbols;
  mutable std::vector<std::pair<Symbol*, std::unique_ptr<Wavetable>>> shared_tables;
  Symbol* standard_symbols[13] = {};   // the instrument's symbols of the standard names
  std::vector<HostVarSpec> extra_host_vars;
  std::vector<FrameCopy> import_standard[3];
  std::vector<FrameCopy> import_linked[3];
  std::vector<FrameCopy> import_hosted[3];
  std::vector<FrameCopy> export_linked[3];
  std::vector<FrameCopy> export_hosted[3];

  AudioBlock audio_block;  // the audio pass a period at a time, when usable
};

// Compiled code of every instrument that has had an instance, by instrument
// index.
struct EngineCache {
  std::vector<std::unique_ptr<Program>> programs;
};

// Gives every node of a finished program its evaluation entry.
void bind_node_handlers(Program& program);

// Plans the block form of an instrument's audio pass (see audio_block.cpp);
// leaves it unusable when the code needs the per-sample walk.  With
// output_to_bus, output statements may write a bus rather than the
// instance's output.
void plan_audio_block(Program& program, int ksmps, bool output_to_bus);

// Compiles an instrument's code (run-time errors for argument lists beyond
// the limits).
std::unique_ptr<Program> compile_instrument(RunState* rs, InstrDecl* instrument);
// Compiles one expression for evaluation outside instrument code; its
// opcode calls keep their state in the program.
std::unique_ptr<Program> compile_expression(RunState* rs, InstrDecl* instrument,
                                            const Expr* expr);

// The program of an instrument, compiled at its first use.
const Program& program_for(RunState* rs, InstrDecl* instrument);

// Runs the instrument code of a context once at a pass rate (IVAR or KSIG;
// for ASIG one sample at the context's sample index).
void execute_code(Context* context, int rate);
// The audio pass proper: the code once per sample, sample index 0 .. ksmps-1.
void execute_audio(Context* context, int ksmps);
// Evaluates a program's lone expression (see evaluate()).
double evaluate_root(Context* context, const Program& program, double* result, int rate);

