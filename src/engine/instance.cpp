// Run-time set-up, contexts, instances, host variables, the imports and
// exports of each pass, and table generation from declarations.
#include "engine/instance.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "engine/program.h"
#include "engine/run_state.h"
#include "frontend/tree.h"
#include "ground/list_items.h"
#include "ground/report.h"
#include "semantics/global.h"
#include "semantics/symbols.h"
#include "tablegen/generators.h"

// Takes an orchestra from its declared rates to running instances. run_time_setup comes first: it
// fixes srate, krate and ksmps and creates the global context, which new_instance insists on and
// which linked variables are copied from and to. new_instance then sizes a frame, host variables
// and output buffers and runs the initialisation pass; later run_pass calls repeat the cycle of
// import, execute, export at control or audio rate. Values stored from outside wait in host
// variables behind a changed flag until an import copies them into the frame. Tables belong to the
// context that generated them or, when shared, to the Program, while frame slots hold plain
// pointers.
Context::~Context() = default;

namespace {

GlobalBlock* global_block(RunState* rs) { return rs->orchestra->global; }

void init_context(Context& c, RunState* rs, SymbolTable* symbols, int frame_size,
                  int call_slots) {
  // Both vectors get their final size here; an allocation failure is reported as an internal error
  // instead of leaving as an exception.
  try {
    c.frame.assign(static_cast<size_t>(frame_size), FrameSlot{});
    c.call_slots.resize(static_cast<size_t>(call_slots));
  } catch (const std::bad_alloc&) {
    internal_error("calloc() failure in new_context()\n");
  }
  c.symbols = symbols;
  c.rs = rs;
  const GlobalBlock* g = global_block(rs);
  c.env.run = rs;
  // The environment points back at its own context, so a Context has to stay at one address for
  // its whole life; its deleted copy operations keep to that.
  c.env.context = &c;
  c.env.srate = g->srate;
  c.env.krate = g->krate;
  c.env.ksmps = rs->ksmps;
  c.env.pass = IVAR;
}

// Copies what came from outside (host variables, the global frame) into the
// frame at the start of a pass.
void imports(Instance* inst, int pass) {
  Context& c = inst->context;
  const Program& p = *c.program;
  FrameSlot* frame = c.frame.data();
  for (const FrameCopy& x : p.import_standard[pass]) {
    HostVar& h = inst->host_vars[static_cast<size_t>(x.host)];
    // Only a value stored since the last copy is taken. An assignment made by the instrument's own
    // code therefore stays in the frame until something outside stores again.
    if (!h.changed) continue;
    for (int i = 0; i < x.width; ++i) frame[x.local + i].value = h.values[static_cast<size_t>(i)];
    h.changed = false;
  }
  const FrameSlot* global = c.rs->global_context->frame.data();
  // Linked variables have no changed flag: the whole slot, value and table pointer, is copied at
  // each pass that lists them, so a regenerated global table is picked up here too.
  for (const FrameCopy& x : p.import_linked[pass])
    for (int i = 0; i < x.width; ++i) frame[x.local + i] = global[x.global + i];
  for (const FrameCopy& x : p.import_hosted[pass]) {
    HostVar& h = inst->host_vars[static_cast<size_t>(x.host)];
    if (!h.changed) continue;
    // A table import ignores h.values and fetches the pointer from the global frame, or none when
    // x.global is negative. The local pointer is refreshed only while the flag is set, hence
    // touch_host_var after a global table is regenerated.
    if (x.table) {
      frame[x.local].table = x.global >= 0 ? global[x.global].table : nullptr;
    } else {
      for (int i = 0; i < x.width; ++i)
        frame[x.local + i].value = h.values[static_cast<size_t>(i)];
    }
    h.changed = false;
  }
}

// Copies exported variables out at the end of a pass.
void exports(Instance* inst, int pass) {
  Context& c = inst->context;
  const Program& p = *c.program;
  const FrameSlot* frame = c.frame.data();
  FrameSlot* global = c.rs->global_context->frame.data();
  // Only values go back to the global frame. Copying whole slots as imports() does would let a
  // global slot point at a table owned by an instance, which dies with it.
  for (const FrameCopy& x : p.export_linked[pass])
    for (int i = 0; i < x.width; ++i) global[x.global + i].value = frame[x.local + i].value;
  for (const FrameCopy& x : p.export_hosted[pass]) {
    HostVar& h = inst->host_vars[static_cast<size_t>(x.host)];
    for (int i = 0; i < x.width; ++i) h.values[static_cast<size_t>(i)] = frame[x.local + i].value;
    // The flag makes an exported value count as a fresh store, so if the same variable is also
    // imported, the next importing pass copies it into the frame again.
    h.changed = true;
  }
}

void make_host_vars(Instance* inst, const Program& p, int input_width) {
  inst->host_vars.reserve(static_cast<size_t>(standard_name_count) + p.extra_host_vars.size());
  // The standard names go in first and in table order, because the SV_ constants index this vector
  // directly; extra variable i then sits at standard_name_count + i.
  for (int i = 0; i < standard_name_count; ++i) {
    HostVar h;
    h.name = standard_names[i].name;
    h.symbol = p.standard_symbols[i];
    h.rate = standard_names[i].type;
    h.width = i == SV_INPUT ? input_width : standard_names[i].width;
    // The `input` entry keeps its width but no values, and the empty vector is what store_host_var
    // recognises it by.
    if (i != SV_INPUT) h.values.assign(static_cast<size_t>(h.width), 0.0);
    inst->host_vars.push_back(std::move(h));
  }
  for (const HostVarSpec& spec : p.extra_host_vars) {
    HostVar h;
    h.name = spec.name;
    h.symbol = spec.symbol;
    h.rate = spec.rate;
    h.width = spec.width;
    h.values.assign(static_cast<size_t>(spec.width), 0.0);
    inst->host_vars.push_back(std::move(h));
  }
}

void initialisation_pass(Instance* inst) {
  Context& c = inst->context;
  c.env.pass = IVAR;
  c.sample_index = 0;
  // Imports come before the tables, since table arguments may read imported values from the frame.
  imports(inst, 0);
  for (Symbol* t : c.program->local_tables) {
    const Program& p = *c.program;
    if (std::find(p.shared_table_symbols.begin(), p.shared_table_symbols.end(), t) ==
        p.shared_table_symbols.end()) {
      generate_declared_table(&c, t);
      continue;
    }
    // Generated once, at the first instance; later ones point at it.
    Wavetable* shared = nullptr;
    // Shared tables are keyed by the symbol's address, so two tables are the same only if they
    // come from the same declaration.
    for (const auto& [symbol, table] : p.shared_tables)
      if (symbol == t) shared = table.get();
    if (!shared) {
      generate_declared_table(&c, t);
      // generate_declared_table has just put the table into this context's own_tables. The loop
      // below hands ownership to the program; moving the unique_ptr leaves the table at its
      // address, so the raw pointer stays good.
      shared = c.frame[static_cast<size_t>(t->offset)].table;
      for (auto& [offset, owned] : c.own_tables)
        if (offset == t->offset) p.shared_tables.emplace_back(t, std::move(owned));
      // The entry moved from now holds null; it is dropped so that own_tables lists only what this
      // context really owns.
      std::erase_if(c.own_tables, [&](const auto& o) { return o.first == t->offset; });
    }
    c.frame[static_cast<size_t>(t->offset)].table = shared;
  }
  execute_code(&c, IVAR);
  exports(inst, 0);
}

}  // namespace

// ---- run-time set-up ----

void run_time_setup(RunState* rs) {
  // The order matters: the krate default is derived from srate, ksmps from both, and init_context
  // copies all three into the global environment.
  GlobalBlock* g = global_block(rs);
  auto* global = new (std::nothrow) Context;
  if (!global) internal_error("calloc() failure in new_context()\n");
  // A repeated set-up replaces the earlier global context instead of leaking it.
  delete rs->global_context;
  rs->global_context = global;

  if (g->srate == 0) {
    if (rs->input_channels > 0) {
      g->srate = rs->max_input_rate;
      console_warning(rs->console, "No srate given, taking maximum input rate %d.", g->srate);
    } else {
      g->srate = 32000;
      console_warning(rs->console, "No sampling rate or input specified, using 32000 Hz.");
    }
    // A krate given without srate was not checked against the default.
    if (g->krate) {
      // For the default of 32000 Hz, a krate of 100 gives q = 320 and 320 * 100 = 32000, which
      // passes; a krate of 300 gives q = 106 and 31800, 200 short, which stops the run.
      const double q = std::floor(static_cast<double>(g->srate) / g->krate);
      if (std::fabs(q * g->krate - g->srate) > 0.0001) {
        fatal_report("Orchestra error: Control rate doesn't evenly divide sampling rate.\n");
      }
    }
  }
  if (g->krate == 0) {
    // The smallest rate from 50 up that divides the sampling rate; none
    // exists below 50 Hz.
    int krate = 50;
    // 44100 Hz stops at once at 50 (882 * 50). 11025 Hz goes on to 63 (175 * 63). A sampling rate
    // of 50 or more divides itself, so the search ends there at the latest, and passing it means
    // the rate was below 50.
    while (krate <= g->srate &&
           std::fabs(std::floor(static_cast<double>(g->srate) / krate) * krate - g->srate) > 0.001)
      ++krate;
    if (krate > g->srate)
      runtime_errorf("No krate given and the sampling rate %d is below 50 Hz; give a krate.",
                     g->srate);
    g->krate = krate;
    console_warning(rs->console, "No krate given, defaulting to %d.", g->krate);
  }
  // Samples per control period, for example 44100 / 50 = 882. Output buffers and audio passes are
  // sized by it, so the limit is checked before anything is allocated.
  rs->ksmps = g->srate / g->krate;
  if (rs->ksmps > kMaxControlPeriod)
    runtime_errorf("Control period of %d samples is too long (srate / krate; at most %d).",
                   rs->ksmps, kMaxControlPeriod);
  init_context(*global, rs, g->symbols, g->global_frame_size, 0);
}

void generate_global_tables(RunState* rs) {
  GlobalBlock* g = global_block(rs);
  // Tables are generated in symbol order. An argument naming a table that comes later finds its
  // slot still without a table.
  for (Symbol* s : *g->symbols) {
    if (s->type == TABLE && s->kind != SYM_DYNAMIC && s->table_definition)
      generate_declared_table(rs->global_context, s);
  }
}

RunState::~RunState() {
  // The scheduler goes first because it owns the running instances, whose frames and contexts
  // point into the global context and the compiled code released next.
  scheduler.reset();
  end_run_time(this);
}

void end_run_time(RunState* rs) {
  // Clearing each pointer after its delete makes a second call do nothing, as when the destructor
  // follows an explicit end of run.
  delete rs->global_context;
  rs->global_context = nullptr;
  delete rs->engine_cache;
  rs->engine_cache = nullptr;
}

// ---- instances ----

Instance* new_instance(RunState* rs, const char* name, std::span<const double> params_in,
                       int input_width, const SbsynthDefaults& sbsynth) {
  GlobalBlock* g = global_block(rs);
  Symbol* sym = g->symbols->find_instrument(name ? name : "");
  InstrDecl* in = sym ? sym->instr_decl() : nullptr;
  if (!in) {
    rs->console.print("Unknown instrument '%s', continuing...\n", name ? name : "");
    return nullptr;
  }
  if (!rs->global_context) internal_error("Instance started before the run-time set-up.");
  // The caller's values may live in storage that this instance's own code
  // reuses: take a copy first.
  const std::vector<double> params(params_in.begin(), params_in.end());
  // The first value is the duration and the rest are shifted by one: {2.0, 440, 0.5} gives
  // duration 2.0, 440 for the first parameter and 0.5 for the second. Values beyond the declared
  // parameters are ignored.
  const double duration = params.empty() ? -1.0 : params[0];
  const Program& program = program_for(rs, in);

  auto* inst = new (std::nothrow) Instance;
  if (!inst) internal_error("malloc() failure in name()\n");
  Context& c = inst->context;
  init_context(c, rs, in->symbols, program.frame_size, program.call_slots);
  c.instrument = in;
  c.program = &program;
  c.instance = inst;
  c.default_channel = sbsynth.channel;
  c.default_preset = sbsynth.preset;
  c.default_bank = sbsynth.bank;
  c.default_from_note = sbsynth.from_note;
  try {
    c.voices.resize(static_cast<size_t>(program.voice_slots));
  } catch (const std::bad_alloc&) {
    internal_error("calloc() failure in new_context()\n");
  }

  // Parameters in order; missing ones stay 0.
  for (size_t i = 0; i < program.param_offsets.size() && i + 1 < params.size(); ++i)
    c.frame[static_cast<size_t>(program.param_offsets[i])].value = params[i + 1];

  inst->instrument = in;
  inst->status = STATUS_ORDINARY;
  inst->input_width = input_width;
  try {
    // One buffer of ksmps zeros per output channel, which agrees with output_written starting out
    // false.
    inst->output.assign(static_cast<size_t>(g->outchannels),
                        std::vector<double>(static_cast<size_t>(rs->ksmps), 0.0));
  } catch (const std::bad_alloc&) {
    runtime_error("Couldn't allocate space for output buffer in register_inst.");
  }
  InstanceHost* host = rs->instance_host;
  // Host variables do not exist yet at this point, so a host cannot set any from within
  // register_inst.
  if (host) host->register_inst(inst, duration);

  make_host_vars(inst, program, input_width);
  std::vector<HostVar>& hv = inst->host_vars;
  // Each store also raises the changed flag, which is how these values reach the frame in the
  // initialisation pass.
  store_host_var(inst, hv[SV_S_RATE], 0, g->srate);
  store_host_var(inst, hv[SV_K_RATE], 0, g->krate);
  store_host_var(inst, hv[SV_INCHAN], 0, input_width);
  store_host_var(inst, hv[SV_OUTCHAN], 0, g->outchannels);
  store_host_var(inst, hv[SV_RELEASED], 0, 0.0);
  store_host_var(inst, hv[SV_STOLEN], 0, 0.0);
  store_host_var(inst, hv[SV_CPULOAD], 0, 0.0);
  // The values are already 0; the store is made for its flag. Without it, an imported table would
  // not get its pointer at the first import. Variables that are only exported stay unflagged.
  for (size_t i = 0; i < program.extra_host_vars.size(); ++i) {
    if (program.extra_host_vars[i].imported)
      store_host_var(inst, hv[static_cast<size_t>(standard_name_count) + i], 0, 0.0);
  }
  store_host_var(inst, hv[SV_TIME], 0, host ? host->now() : 0.0);
  store_host_var(inst, hv[SV_DUR], 0, duration);

  initialisation_pass(inst);
  return inst;
}

void run_pass(Instance* inst, int rate) {
  Context& c = inst->context;
  const int pass = pass_index(rate);
  // A rate without a pass of its own is ignored before the environment or the frame is touched.
  if (pass < 0) return;
  c.env.pass = rate;
  imports(inst, pass);
  if (rate == ASIG) {
    // Buffers nobody wrote to still hold zeros, so a silent instance skips the clearing. Whatever
    // adds to `output` has to set this flag, or old samples would remain in the next period.
    if (inst->output_written) {
      for (std::vector<double>& channel : inst->output) std::fill(channel.begin(), channel.end(), 0.0);
      inst->output_written = false;
    }
    execute_audio(&c, c.rs->ksmps);
  } else {
    // Control code sees sample index 0, whatever the preceding audio pass left there.
    c.sample_index = 0;
    execute_code(&c, rate);
  }
  exports(inst, pass);
}

void teardown(Instance* inst) { delete inst; }

// ---- host variables ----

HostVar* find_host_var(Instance* inst, std::string_view name) {
  // Newest first: the standard names come before the others.
  for (auto it = inst->host_vars.rbegin(); it != inst->host_vars.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

// Writes the outside copy only; the frame sees the value at the next pass that imports the
// variable. Element 4 of a variable of width 4 is reported as max 3, index 4.
void store_host_var(Instance*, HostVar& var, int element, double value) {
  if (var.values.empty()) return;  // `input` is read from the input buffers
  if (element < 0 || element >= static_cast<int>(var.values.size()))
    runtime_errorf("Array '%s' out of bounds (max %d, index %d)",
                 var.name.c_str(), static_cast<int>(var.values.size()) - 1, element);
  var.values[static_cast<size_t>(element)] = value;
  var.changed = true;
}

bool set_host_var(Instance* inst, std::string_view name, int element, double value) {
  HostVar* var = find_host_var(inst, name);
  if (!var) {
    // A string_view need not end in a null character, which %s requires, so the name is copied.
    const std::string text(name);
    const Console console = inst->context.rs ? inst->context.rs->console : Console{};
    console.print("\nWarning: no such control '%s', or unused in instrument.\n", text.c_str());
    return false;
  }
  store_host_var(inst, *var, element, value);
  return true;
}

void touch_host_var(Instance* inst, std::string_view name) {
  // The stored values stay as they are, and a missing name is passed over silently, unlike in
  // set_host_var, because an instance need not import the table.
  if (HostVar* var = find_host_var(inst, name)) var->changed = true;
}

void set_context_var(Context* c, std::string_view name, int element, double value) {
  const std::string text(name);
  Symbol* s = c->symbols ? c->symbols->find_variable(text) : nullptr;
  // Unlike a host variable, this is written straight into the frame with no flag. For the global
  // context, instances get it through their linked imports at their next pass. `input` and symbols
  // without width are treated as unknown.
  if (!s || is_input_symbol(s) || s->width <= 0) {
    if (c->instrument)
      runtime_errorf("No such variable '%s' in instrument '%s'.", text.c_str(),
                   c->instrument->name ? c->instrument->name : "");
    runtime_errorf("No such global variable '%s'.", text.c_str());
  }
  if (element < 0 || element >= s->width)
    runtime_errorf("Array '%s' out of bounds (max %d, index %d)", s->name.c_str(),
                 s->width - 1, element);
  // An array lies in consecutive slots, so element 2 of an array at offset 12 is slot 14.
  c->frame[static_cast<size_t>(s->offset + element)].value = value;
}

// ---- tables ----

void store_table(Context* c, int offset, std::unique_ptr<Wavetable> table) {
  // Taken before the move, which leaves `table` null.
  Wavetable* raw = table.get();
  bool stored = false;
  for (auto& [at, owned] : c->own_tables) {
    if (at == offset) {
      // The assignment destroys the old table. The slot at this offset is updated below, but any
      // other borrowed pointer to the old table must be refreshed before it is used.
      owned = std::move(table);
      stored = true;
      break;
    }
  }
  if (!stored) c->own_tables.emplace_back(offset, std::move(table));
  c->frame[static_cast<size_t>(offset)].table = raw;
}

void generate_declared_table(Context* c, Symbol* symbol) {
  const TableDecl* decl = symbol->table_definition;
  if (!decl) return;
  std::vector<GenArg> args;
  for (const Expr* e : items(decl->args)) {
    GenArg arg;
    const Symbol* s = nullptr;
    // A name that is not in the context's symbol table leaves `s` null and is handled as a general
    // expression below.
    if (e->kind == IDENT && e->terminal && e->terminal->name && c->symbols)
      s = c->symbols->find(e->terminal->name);
    if (s) {
      // A name carries both its value and its table, so a size or an
      // amplitude taken from a parameter reaches the generator too.
      if (s->width > 0 && !is_input_symbol(s) && s->type != OPARRAY &&
          s->offset >= 0 && s->offset < static_cast<int>(c->frame.size())) {
        // The slot is read as it stands now, so parameters must already be in the frame. The table
        // pointer is only borrowed for the generator call.
        const FrameSlot& slot = c->frame[static_cast<size_t>(s->offset)];
        arg.value = slot.value;
        arg.table = slot.table;
      }
    } else if (e->kind == STRCONST && e->terminal) {
      arg.text = e->terminal->text ? e->terminal->text : "";
    } else {
      // Only the first element counts.
      std::unique_ptr<Program> p = compile_expression(c->rs, c->instrument, e);
      // evaluate_root writes every element of the result, so the buffer must have the full width:
      // a four-element expression needs four doubles although just the first is kept. The minimum
      // of 1 covers an absent root or zero width.
      std::vector<double> value(static_cast<size_t>(p->root ? std::max(p->root->width, 1) : 1));
      arg.value = evaluate_root(c, *p, value.data(), IVAR);
    }
    args.push_back(arg);
  }
  const char* generator = decl->generator ? decl->generator : "";
  std::unique_ptr<Wavetable> table =
      generate(generator, args.data(), static_cast<int>(args.size()), c->rs->random,
               symbol->name.c_str(), &c->rs->sound_files, c->rs->console);
  // Stored only after generation, so a declaration that names its own table as an argument still
  // reads the old contents while the new table is built.
  store_table(c, symbol->offset, std::move(table));
}

double evaluate(Context* c, double* result, const Expr* expr, int rate) {
  // The expression is compiled again at each call and the program dropped on return, which makes
  // this costly to use once per sample or period.
  std::unique_ptr<Program> p = compile_expression(c->rs, c->instrument, expr);
  return evaluate_root(c, *p, result, rate);
}
