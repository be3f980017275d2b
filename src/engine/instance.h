// The objects of a running orchestra: frames of variables (`Context`,
// `FrameSlot`), running instrument instances (`Instance`), the variables fed
// from outside the instrument code (`HostVar`), and the operations the
// scheduler drives them with: run-time set-up, new_instance, run_pass,
// set_host_var and teardown.
//
// How the pieces fit:
//
// * Every instrument's code is compiled once, at its first instance, into a
//   `Program` (engine/program.h) shared by all its instances: names are
//   resolved to frame offsets, calls to opcode rows and state slots,
//   imports/exports to lists of frame and host-variable positions.  An
//   instance holds only its own data: the frame, the opcode state slots, its
//   host variables and its output buffers, all sized when it is created.
//
// * The scheduler owns the running instances.  It implements `InstanceHost`
//   and installs itself in `RunState::instance_host`; new_instance hands each
//   new instance to it (register_inst) before its initialisation pass, and
//   the `extend` and `turnoff` statements call it.  Without a host (unit
//   tests, benchmarks) new_instance returns an instance owned by its caller,
//   who ends it with teardown().
#pragma once

#include <memory>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "opcodes/opcode_call.h"
#include "tablegen/wavetable.h"

struct RunState;
struct InstrDecl;
struct SymbolTable;
struct Symbol;
struct Bus;
struct Expr;
struct Instance;
struct Program;

// One element of a frame: a value, and the table an element of table type
// refers to (none otherwise).  The table is borrowed: the context that
// generated it, or the global context, owns it.
struct FrameSlot {
  double value = 0;
  Wavetable* table = nullptr;
};

// The variables of one instrument instance, or of the orchestra's global
// block (then `instance` and `program` are none).
struct Context {
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  std::vector<FrameSlot> frame;       // cleared at creation
  SymbolTable* symbols = nullptr;     // borrowed
  Instance* instance = nullptr;       // owner; none for the global context
  InstrDecl* instrument = nullptr;    // none for the global context
  const Program* program = nullptr;   // compiled code of the instrument
  std::vector<OpcodeState> call_slots;  // one per core-opcode call slot
  // Voices of the instance's `sbsynth` statements, one slot per statement,
  // owned by the sample-bank glue like an opcode's state slot.
  std::vector<OpcodeState> voices;
  // Start times of the control periods in which those voices last found the
  // instance released, and last extended it (several statements release
  // and extend once per period).
  double voices_released_at = -1;
  double voices_extended_at = -1;
  int sample_index = 0;  // 0 .. ksmps-1 during an audio pass, else 0
  // Defaults handed to `sbsynth` for absent optional arguments (see
  // SbsynthDefaults).
  int default_channel = 0;
  int default_preset = 0;
  int default_bank = 0;
  bool default_from_note = false;
  bool output_bus_effect = false;  // this instance is the effect fed by `output_bus`
  RunState* rs = nullptr;
  OpcodeEnv env;  // handed to every opcode call of this context
  // Tables this context generated, by frame offset (it owns them).
  std::vector<std::pair<int, std::unique_ptr<Wavetable>>> own_tables;
};

// A variable fed from outside the instrument code: the standard names, and
// imported or exported variables that have no global of their name (score
// controls with a label reach them).
struct HostVar {
  std::string name;
  Symbol* symbol = nullptr;   // the instrument's symbol of that name, if it kept one
  std::vector<double> values;  // `width` values; none for `input`
  int width = 0;
  int rate = 0;                // IVAR, KSIG, ASIG or TABLE
  bool changed = false;        // stored from outside, not yet copied into the frame
};

// Positions of the standard names in every instance's host variables.
enum StandardVar : int {
  SV_INPUT = 0,
  SV_S_RATE,
  SV_K_RATE,
  SV_INCHAN,
  SV_OUTCHAN,
  SV_TIME,
  SV_DUR,
  SV_MIDICTRL,
  SV_MIDIBEND,
  SV_MIDITOUCH,
  SV_RELEASED,
  SV_STOLEN,
  SV_CPULOAD,
};

// Instance status values.
enum InstanceStatus : int {
  STATUS_EFFECT = 1,    // effects instance created for a send
  STATUS_ORDINARY = 3,
  STATUS_STARTUP = 4,
};

// One running instrument instance.
struct Instance {
  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool has_label = false;
  std::string label;  // score label of the event that started it
  Context context;
  InstrDecl* instrument = nullptr;
  // Channel buffers that its `input` reads (ksmps samples each); set for
  // effects instances fed by buses.  Channels beyond these read 0.
  std::vector<const double*> input;
  // outchannels buffers of ksmps samples: what its `output` statements add
  // during one control period.
  std::vector<std::vector<double>> output;
  // Whether anything was added to `output` since it was last cleared; while
  // not, it holds only +0.0 and the mix can pass it by.
  bool output_written = false;
  // The 13 standard names at their StandardVar positions, then one per
  // unlinked imported or exported variable.
  std::vector<HostVar> host_vars;
  bool release_pending = false;
  int status = STATUS_ORDINARY;
  int input_width = 0;
  int midi_channel = 0;
  int midi_note = 0;
  // The scheduler's index of sounding notes (engine/note_index.h): the list
  // that holds the instance (0: none), its place there, and whether the
  // sostenuto pedal caught it.
  int note_list = 0;
  std::size_t note_pos = 0;
  bool sostenuto = false;
  // Free for the scheduler's own bookkeeping (for example its pending
  // release event).
  void* scheduler_data = nullptr;
};

// The running instances in execution order (the scheduler's active list).
using ActiveInstances = std::deque<Instance*>;

// What the engine needs from the scheduler.
class InstanceHost {
 public:
  // Score time of the current control period, in seconds.
  virtual double now() const = 0;
  // Takes ownership of a new instance: links it into the active list and
  // schedules its release when duration >= 0.  Called before the instance's
  // initialisation pass.
  virtual void register_inst(Instance* instance, double duration) = 0;
  // The `extend` statement (control pass): extends the instance's life.
  virtual void extend(Instance* instance, double seconds) = 0;
  // The `turnoff` statement (control pass).
  virtual void turnoff(Instance* instance) = 0;

 protected:
  ~InstanceHost() = default;
};

// Arguments of one `sbsynth` statement as handed to the sample-bank glue.
struct SbsynthCall {
  double bank_slot = 0, key = 0, velocity = 0;
  Bus* buses[3] = {nullptr, nullptr, nullptr};  // output, reverb, chorus; none when absent
  double preset = 0, channel = 0, bank = 0;
  int voice_slot = 0;  // the statement's slot in Context::voices
  // The preset is the program of the note's MIDI channel (the statement
  // names none): a bank without that program plays a stand-in.
  bool channel_program = false;
};

// ---- Run-time set-up -------------------------------------------------------

// Called by the driver after the semantic passes: the sampling and control
// rates with their defaults and warnings (stored in the orchestra's
// GlobalBlock), ksmps, and the global context.  A krate that does not divide
// the sampling rate stops the run with the control-rate message.
void run_time_setup(RunState* rs);

// Generates every global table declaration (not the dynamic ones) into its
// slot of the global context.  Part of the start of the run.
void generate_global_tables(RunState* rs);

// Releases the global context and the compiled code (end of run, tests).
void end_run_time(RunState* rs);

// ---- Instances ------------------------------------------------------------

// What the `sbsynth` statements of a new instance take when they name no
// preset, channel or bank.  All 0 for an instance started by the score or an
// `instr` statement; the scheduler gives an instance started by a MIDI note
// its channel, that channel's program and its MIDI bank.
struct SbsynthDefaults {
  int channel = 0;
  int preset = 0;
  int bank = 0;
  // Set for a MIDI note: the preset is its channel's program, which falls
  // back as a General MIDI player's would when the bank lacks it.
  bool from_note = false;
};

// Starts an instance of the named instrument.  params[0] is the duration (-1
// for none), params[1..] the instrument's parameters in order (missing ones
// stay 0).  Prints "Unknown instrument '%s', continuing..." and returns none
// when there is no such instrument.  With an instance host the host owns the
// result; otherwise the caller does.  The initialisation pass has run when
// this returns.
Instance* new_instance(RunState* rs, const char* name, std::span<const double> params,
                       int input_width, const SbsynthDefaults& sbsynth = {});

// One pass of an instance for the current control period: KSIG runs the
// code once at control rate; ASIG clears the output buffers and runs the
// code once per sample.  Imports before, exports after.
void run_pass(Instance* instance, int rate);

// Releases an instance and everything it owns (context, opcode state,
// generated tables, host variables, buffers).  Unlinking it from the active
// list and dropping its events is the scheduler's part.
void teardown(Instance* instance);

// ---- Host variables and variables by name -----------------------------------

// The instance's host variable of that name, or none.
HostVar* find_host_var(Instance* instance, std::string_view name);

// Stores a value from outside into element `element` of the named host
// variable and sets its changed flag.  Without one, prints the "no such
// control" warning and returns false.
bool set_host_var(Instance* instance, std::string_view name, int element, double value);
// The same for a host variable already found.
void store_host_var(Instance* instance, HostVar& var, int element, double value);

// Sets the changed flag of the instance's host variable of that name, if it
// has one (a global table was regenerated: imported tables pick it up at the
// instance's next pass).
void touch_host_var(Instance* instance, std::string_view name);

// Stores a value into element `element` of the variable of that name in a
// context (global score controls).
void set_context_var(Context* context, std::string_view name, int element, double value);

// ---- Tables -----------------------------------------------------------------

// Generates the declared table of `symbol` (a table symbol of the context's
// table) into its frame slot; the context owns the result.
void generate_declared_table(Context* context, Symbol* symbol);

// Puts a table into slot `offset` of a context, which takes ownership and
// releases the table that it owned there before.
void store_table(Context* context, int offset, std::unique_ptr<Wavetable> table);

// ---- Output ---------------------------------------------------------------

// Adds values into a bus at the context's sample index: one value goes into
// every channel, several go channel by channel (only as many as given).
void bus_write(Bus* bus, const Context* context, const double* values, int count);

// The `output` statement's destination: the instrument's routed bus block,
// or the instance's output buffers.
void instance_output(Context* context, const double* values, int count);

// The same for a whole period of n samples at once: value k of sample i is
// values[k][i * steps[k]] (step 0: one value for the period).  Every buffer
// element gets the one addition the per-sample forms would give it.
void bus_write_period(Bus* bus, const double* const* values, const int* steps, int count, int n);
void instance_output_period(Context* context, const double* const* values, const int* steps,
                            int count, int n);

// ---- Expressions outside instrument code ----------------------------------

// Evaluates an expression in a context at a pass rate (IVAR, KSIG, ASIG),
// writing all its elements into result (at least its width of them) and
// returning the first.  Opcode calls get fresh state.  Used for table
// arguments and send parameters; instrument code runs through run_pass.
double evaluate(Context* context, double* result, const Expr* expr, int rate);
