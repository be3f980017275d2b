/*
 * Collects an orchestra's global definitions into one GlobalBlock, then resolves what depends on
 * them: channel counts, symbol tables, buses, routing, order and frames. sort_global_decls files
 * definitions while parsing is under way; check_orchestra later works through numbered steps, each
 * reading what earlier ones filled in. build_bus_list creates the Bus records, and
 * route_instruments then ties instruments to them and fixes widths. The passes share the
 * Compilation, which carries the orchestra, the input bus and the output-bus flag. Most problems
 * go to the diagnostics and the pass carries on, so later steps must tolerate absent names and
 * unresolved buses.
 */
#include "semantics/global.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "frontend/diagnostics.h"
#include "ground/list_items.h"
#include "semantics/checks.h"
#include "semantics/compilation.h"
#include "semantics/opcode_table.h"
#include "semantics/order.h"
#include "semantics/symbols.h"

namespace {

// Takes the list pointer by reference, so the first item creates the list and stores its head in
// the caller's field. A null item is dropped and leaves the list as it was.
template <class T>
void append_to(SyntaxTree& tree, List<T>*& list, T* item) {
  if (!item) return;
  if (!list)
    list = new_list(tree, item);
  else
    add_list(tree, list, item);
}

void dump_global(const Console& console, const GlobalBlock* g) {
  console.print("\nGlobal orchestra information: \n");
  console.print("        srate: %d\n", g->srate);
  console.print("        krate: %d\n", g->krate);
  console.print("   inchannels: %d\n", g->inchannels);
  console.print("  outchannels: %d\n", g->outchannels);
  console.print("         vars: ");
  for (VarDecl* d : items(g->vars)) {
    if (d->kind == TABLEMAP) continue;  // its names are its tables, not variables
    for (Name* n : items(d->names)) {
      console.print("%s ", n->name);
      // The mark follows the name's trailing space: an imported `a` and then a plain `b` print as
      // "a +b ".
      if (d->imports || d->exports) console.print("+");
    }
  }
  console.print("\n");
  console.print("       routes: ");
  // Prints one entry per instrument, so a route of a and b to mix reads "a -> |mix| b -> |mix| ".
  for (RouteDef* r : items(g->routes))
    for (Name* n : items(r->instruments)) console.print("%s -> |%s| ", n->name, r->bus);
  console.print("\n");
  console.print("        sends: ");
  for (SendDef* s : items(g->sends)) console.print("%s ", s->instrument);
  console.print("\n");
  console.print("       busses: ");
  // Walks the sends rather than the bus list, so a bus named by two sends is printed twice.
  for (SendDef* s : items(g->sends))
    for (Name* n : items(s->buses)) console.print("%s ", n->name);
  console.print("\n");
  console.print("         seqs: ");
  bool first_seq = true;
  for (SequenceDef* seq : items(g->sequences)) {
    // Semicolons separate sequences and " < " separates the names within one: "a < b; c".
    if (!first_seq) console.print("; ");
    first_seq = false;
    bool first_name = true;
    for (Name* n : items(seq->instruments)) {
      if (!first_name) console.print(" < ");
      first_name = false;
      console.print("%s", n->name);
    }
  }
  console.print("\n");
  console.print("     inputmod: %s\n", g->input_mod ? g->input_mod : "none");
  console.print("\n");
}

// Reports every name of a route or sequence that is not an instrument.
void check_instrument_names(Diagnostics& diagnostics, SymbolTable* global, NameList* names) {
  // Walks the nodes instead of using items() because the line number for the report is kept in the
  // node. A node without an item ends the list.
  for (NameList* n = names; n && n->item; n = n->next)
    if (!global->find_instrument(n->item->name))
      diagnostics.error_at(n->line, "'%s': unknown instrument for route/sequence.", n->item->name);
}

void check_sequences(Diagnostics& diagnostics, GlobalBlock* g) {
  for (SequenceDef* seq : items(g->sequences))
    check_instrument_names(diagnostics, g->symbols, seq->instruments);
}

// Compares by name. Both pointers are tested first because a string_view must not be built from
// null.
bool is_sent_to(const GlobalBlock* g, const InstrDecl* in) {
  for (SendDef* send : items(g->sends))
    if (send->instrument && in->name && std::string_view(send->instrument) == in->name) return true;
  return false;
}

// MIDI channel from the tag's channel c: channels 1..16 as given, higher ones
// wrapped onto 1..16; channel 0 (none given) becomes 1.  An effects
// instrument (one a send names) without a channel of its own takes no MIDI
// channel: a note must not start a copy of the mix or the reverb.
void set_midi(Compilation* rs, const GlobalBlock* g, InstrDecl* in) {
  // The tag packs the preset above the low eight bits, which hold the channel: 0x0203 gives preset
  // 2, channel 3.
  in->midi_preset = in->midi_tag >> 8;
  int c = in->midi_tag & 0xff;
  if (c == 0 && is_sent_to(g, in)) {
    in->midi_channel = 0;
  } else if (c == 0) {
    in->midi_channel = 1;
    if (rs->verbose) rs->diagnostics.warning_at(0, "Instrument '%s' defaults to channel 1.", in->name);
  } else {
    // Subtracting 1 before the modulo keeps 16 at 16 instead of turning it into 0; 17 becomes 1
    // and 20 becomes 4.
    in->midi_channel = (c - 1) % 16 + 1;
  }
}

}  // namespace

// The block may already hold values from an earlier call, and zero means not set yet, so a nonzero
// setting triggers the overwrite warning. The last accepted value wins; a value over its limit
// leaves the previous one in place. Declarations, routes, sends and sequences accumulate instead.
void sort_global_decls(Compilation* rs, GlobalBlock* g, List<GlobalDef>* defs) {
  Diagnostics& diagnostics = rs->diagnostics;
  for (GlobalDef* d : items(defs)) {
    switch (d->kind) {
      case SRATE:
        if (g->srate) diagnostics.warning_at(d->line, "Overwriting srate value.");
        if (d->value <= kMaxRate)
          g->srate = d->value;
        else  // reported and not filed: nothing is ever sized from it
          diagnostics.error_at(d->line, "Sampling rate %d is too high (at most %d Hz).", d->value, kMaxRate);
        break;
      case KRATE:
        if (g->krate) diagnostics.warning_at(d->line, "Overwriting krate value.");
        if (d->value <= kMaxRate)
          g->krate = d->value;
        else  // reported and not filed: nothing is ever sized from it
          diagnostics.error_at(d->line, "Control rate %d is too high (at most %d Hz).", d->value, kMaxRate);
        break;
      case INCHANNELS:
        if (g->inchannels) diagnostics.warning_at(d->line, "Overwriting inchannels value.");
        if (d->value <= kMaxChannels)
          g->inchannels = d->value;
        else  // reported and not filed: nothing is ever sized from it
          diagnostics.error_at(d->line, "%d input channels are too many (at most %d).", d->value, kMaxChannels);
        break;
      case OUTCHANNELS:
        if (g->outchannels) diagnostics.warning_at(d->line, "Overwriting outchannels value.");
        if (d->value <= kMaxChannels)
          g->outchannels = d->value;
        else  // reported and not filed: nothing is ever sized from it
          diagnostics.error_at(d->line, "%d output channels are too many (at most %d).", d->value, kMaxChannels);
        break;
      case VARDECL:
        append_to(rs->tree, g->vars, d->decl);
        break;
      case ROUTE:
        append_to(rs->tree, g->routes, d->route);
        break;
      case SEND:
        append_to(rs->tree, g->sends, d->send);
        break;
      case SEQUENCE:
        append_to(rs->tree, g->sequences, d->sequence);
        break;
      case INPUTMOD:
        if (g->input_mod) diagnostics.warning_at(0, "Only one input modifier per orchestra; overwriting.\n");
        g->input_mod = d->input_modifier;
        break;
      default:
        internal_error("Unknown global type in sort_global_decls()!\n");
    }
  }
  if (rs->verbose) dump_global(rs->console, g);
  // A krate of 0 means none has been given, so the test is skipped, which also avoids dividing by
  // zero.
  if (g->krate) {
    // Rounds the ratio down and multiplies back; any remainder shows as a difference. With srate
    // 44100, krate 441 gives 100 and no difference, while krate 1000 gives 44, hence 44000, which
    // is 100 short and fatal.
    double q = std::floor(static_cast<double>(g->srate) / g->krate);
    if (std::fabs(q * g->krate - g->srate) > 0.0001) {
      fatal_report("Orchestra error: Control rate doesn't evenly divide sampling rate.\n");
    }
  }
}

// Prints nothing while there is no orchestra or no global block.
void dump_global_info(Compilation* rs) {
  if (rs->orchestra && rs->orchestra->global) dump_global(rs->console, rs->orchestra->global);
}

// Reads the channel counts from the global block, so they must be completed before this runs.
// Buses other than the two special names keep width 0 until a route sets it.
Bus* build_bus_list(Compilation* rs, List<SendDef>* sends) {
  GlobalBlock* g = rs->orchestra->global;
  Bus* head = nullptr;
  Bus* tail = nullptr;
  bool any_send = false;
  bool output_bus = false;
  for (SendDef* send : items(sends)) {
    any_send = true;
    for (NameList* n = send->buses; n && n->item; n = n->next) {
      std::string_view name = n->item->name;
      // A bus that is already listed keeps its first record, and with it the first send that named
      // it.
      if (find_bus(head, name)) continue;
      Bus* b = tree_record<Bus>(rs->tree, "malloc() failure in name()\n");
      b->name = std::string(name);
      b->send = send;
      if (name == "input") {
        // The run supplies the orchestra's input channels to this bus.
        b->width = g->inchannels;
        rs->input_bus = b;
      } else if (name == "output_bus") {
        b->width = g->outchannels;
      }
      (tail ? tail->next : head) = b;
      tail = b;
    }
    for (NameList* n = send->buses; n && n->item; n = n->next)
      if (std::string_view(n->item->name) == "output_bus") output_bus = true;
  }
  // Without sends the flag keeps the value it had. With sends, it is true when at least one of
  // them names output_bus.
  if (any_send) rs->output_bus_flag = output_bus;
  return head;
}

// `count` is the running channel offset within the bus. With outchannels 2, three instruments
// start at channels 0, 2 and 4, and the total is 6. Each call starts again at 0, so a second route
// to the same bus overlays the first one's channels instead of extending them.
void route_instruments(Compilation* rs, SymbolTable* global_symbols, Bus* bus,
                       NameList* instruments) {
  const int outchannels = rs->orchestra->global->outchannels;
  int count = 0;
  for (NameList* n = instruments; n && n->item; n = n->next) {
    Symbol* s = global_symbols->find_instrument(n->item->name);
    InstrDecl* in = s ? s->instr_decl() : nullptr;
    // A name that is no instrument takes up no channels; check_instrument_names has reported it.
    if (!in) continue;
    if (in->output_bus)
      rs->diagnostics.warning_at(n->line, "Rerouting instrument '%s' from bus '%s' to bus '%s'", n->item->name,
                 in->output_bus->name.c_str(), bus->name.c_str());
    // The later route wins when an instrument is routed twice.
    in->output_bus = bus;
    in->output_bus_channel = count;
    count += outchannels;
  }
  const int first_line = instruments ? instruments->line : 0;
  if (bus == rs->input_bus) {
    // The input bus holds exactly the channels the run supplies.
    if (count != bus->width)
      rs->diagnostics.error_at(first_line, "Number of channels routed to bus '%s' don't match", bus->name.c_str());
    return;
  }
  // Widths 0 and 1 yield to the routed total, so three mono instruments widen a mono output_bus to
  // 3. A wider bus must match: two stereo instruments on a stereo output_bus total 4 and are
  // reported.
  if (bus->width > 1 && bus->width != count)
    rs->diagnostics.error_at(first_line, "Number of channels routed to bus '%s' don't match", bus->name.c_str());
  bus->width = count;
}

void check_orchestra(Compilation* rs) {
  SymbolChecks checks(*rs);
  Diagnostics& diagnostics = rs->diagnostics;
  SyntaxTree& tree = rs->tree;
  Orchestra* orc = rs->orchestra;
  // An orchestra without a global block gets an empty one, since the steps below dereference it
  // throughout.
  if (!orc->global) orc->global = new_global_block(tree);
  GlobalBlock* g = orc->global;

  // 1. Input channels.
  const int supplied = rs->input_channels;
  // Zero means the orchestra named no count, so it takes what the run supplies and neither warning
  // below applies.
  if (g->inchannels == 0) g->inchannels = supplied;
  if (g->inchannels > supplied) {
    diagnostics.warning_at(0, "Orchestra wants %d input channel(s); only %d given.  Rest will be zero.",
               g->inchannels, supplied);
  } else if (g->inchannels < supplied) {
    diagnostics.warning_at(0, "%d channels of input given; orchestra only wants %d.\n"
                  "         Ignoring extra channel(s).",
               supplied, g->inchannels);
  }

  // 2. Output channels.
  if (g->outchannels == 0) {
    // Relies on the input count settled above. The result must be final before step 4, which
    // copies it into the output bus's width, and before routing, which uses it as the block size.
    if (g->inchannels != 0) {
      g->outchannels = g->inchannels;
      diagnostics.warning_at(0, "No outchannels given; defaulting to %d from input.", g->outchannels);
    } else {
      g->outchannels = 1;
      diagnostics.warning_at(0, "No outchannels given; defaulting to 1.\n");
    }
  }

  // 3. The global table: core opcodes, then the global declarations.
  g->symbols = new_symbol_table(tree, false);
  // Goes in ahead of the orchestra's own names, so that the core opcodes that do not yield keep
  // theirs.
  register_core_opcodes(tree, g->symbols);
  checks.declare_variables(g->symbols, g->vars);

  // 4. Buses.
  g->buses = build_bus_list(rs, g->sends);

  // 5. Instruments.
  int index = 0;
  for (InstrDecl* in : items(orc->instruments)) {
    // Numbers instruments by their list position before order_instruments runs.
    in->index = index++;
    // Must precede the sequence, send and route checks, which look instruments up in this table.
    g->symbols->add(in->name ? in->name : "", INSTR, in);
  }

  // 6-10. Global tables, sequences, sends, routes.
  checks.check_table_decls(g->symbols, g->vars);
  check_sequences(diagnostics, g);
  for (SendDef* send : items(g->sends)) {
    for (Expr* e : items(send->params)) checks.check_sym_ref_expr(g->symbols, e);
    if (!g->symbols->find_instrument(send->instrument ? send->instrument : ""))
      diagnostics.error_here("'%s': unknown instrument.", send->instrument ? send->instrument : "");
  }
  for (RouteDef* route : items(g->routes)) {
    Bus* bus = find_bus(g->buses, route->bus ? route->bus : "");
    if (!bus) diagnostics.error_here("'%s': unknown bus.", route->bus ? route->bus : "");
    check_instrument_names(diagnostics, g->symbols, route->instruments);
    // An unknown bus skips the routing, but its instrument names have been checked by then.
    if (bus) route_instruments(rs, g->symbols, bus, route->instruments);
  }
  check_sequences(diagnostics, g);

  // 11. Execution order.
  order_instruments(rs);

  // 12-13. Instrument and opcode tables.
  for (InstrDecl* in : items(orc->instruments)) {
    in->symbols = new_symbol_table(tree, true);
    checks.declare_instr_params(in->symbols, in->params);
    checks.declare_variables(in->symbols, in->decls);
  }
  for (OpcodeDecl* op : items(orc->opcodes)) {
    op->symbols = new_symbol_table(tree, true);
    // Every opcode is entered before step 14 checks the first body, so instruments and opcodes can
    // call opcodes declared after them. It also comes before the yielding core opcodes: an
    // orchestra's own `reverb` is found there and the built-in one stays out.
    g->symbols->add(op->name ? op->name : "", op->kind, op);
    checks.declare_opcode_formals(op->symbols, op->params);
    checks.declare_variables(op->symbols, op->decls);
  }
  // The core opcodes that give way to the orchestra's own names.
  register_yielding_core_opcodes(rs->tree, g->symbols);

  // Bus widths reach their final values before instruments take their input
  // widths from them, so an effects instrument sees the same width whether
  // it is declared before or after the instruments that write its buses.
  // This also gives every instrument its input width.
  checks.settle_bus_and_input_widths();

  // 14. Instruments: MIDI, checks, frame.
  for (InstrDecl* in : items(orc->instruments)) {
    // Needs the complete list of sends to recognise effects instruments.
    set_midi(rs, g, in);
    checks.check_table_decls(in->symbols, in->decls);
    checks.check_sym_ref_block(in->symbols, in->code);
    layout_frame(rs, in, in->symbols);
  }

  // 15. Opcodes.
  for (OpcodeDecl* op : items(orc->opcodes)) {
    checks.check_table_decls(op->symbols, op->decls);
    checks.check_sym_ref_block(op->symbols, op->code);
    // An opcode's frame belongs to no instrument, hence the null; the global frame below is laid
    // out the same way.
    layout_frame(rs, nullptr, op->symbols);
  }

  // 16. Global frame.
  layout_frame(rs, nullptr, g->symbols);
}
