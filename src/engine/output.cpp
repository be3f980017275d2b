/*
 * Allocates the run's sample buffers and moves audio through them one control period at a time.
 * output_open sizes the mix and opens the sinks, output_period sums the active instances into the
 * mix and passes it on, and output_finish closes the sinks. The effects instances made by
 * setup_buses read the bus buffers through raw pointers, so those buffers must stay in place
 * afterwards.
 */
#include "engine/output.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/instance.h"
#include "engine/run_state.h"
#include "frontend/diagnostics.h"
#include "frontend/tokens.h"
#include "frontend/tree.h"
#include "ground/list_items.h"
#include "ground/report.h"
#include "semantics/global.h"
#include "semantics/symbols.h"

namespace {

GlobalBlock* global_block(RunState* rs) { return rs->orchestra->global; }

}  // namespace

void output_open(RunState* rs, OutputStage& out) {
  GlobalBlock* g = global_block(rs);
  out.channels = g->outchannels;
  out.ksmps = rs->ksmps;
  out.srate = g->srate;
  out.mix.assign(static_cast<std::size_t>(out.channels),
                 std::vector<double>(static_cast<std::size_t>(out.ksmps), 0.0));
  const SinkFormat format{g->srate, out.channels, out.ksmps};
  for (const std::unique_ptr<Sink>& sink : rs->sinks) sink->open(format);
  out.open = true;
}

void setup_buses(RunState* rs) {
  GlobalBlock* g = global_block(rs);
  const std::size_t ksmps = static_cast<std::size_t>(rs->ksmps);
  for (Bus* b = g->buses; b; b = b->next) {
    // Must precede the sizing below, which allocates one buffer per channel of this width.
    if (b == rs->input_bus) b->width = g->inchannels;
    b->channels.assign(static_cast<std::size_t>(std::max(b->width, 0)),
                       std::vector<double>(ksmps, 0.0));
  }

  std::vector<double> params;
  std::vector<double> value;
  for (SendDef* send : items(g->sends)) {
    // Slot 0 holds -1 ahead of the send's own values: parameters 3 and 5 give {-1, 3, 5}.
    params.assign(1, -1.0);
    for (Expr* e : items(send->params)) {
      // At least one element, because value[0] is read even for an expression of width 0; a wider
      // expression contributes only its first element.
      value.assign(static_cast<std::size_t>(std::max(e->width, 1)), 0.0);
      evaluate(rs->global_context, value.data(), e, IVAR);
      params.push_back(value[0]);
    }
    std::vector<const double*> input;
    bool reads_output_bus = false;
    for (NameList* n = send->buses; n && n->item; n = n->next) {
      Bus* b = find_bus(g->buses, n->item->name);
      if (!b) continue;
      if (b->name == "output_bus") reads_output_bus = true;
      // Channels are joined in the order the send lists its buses: widths 2 and 1 give inputs 0, 1
      // and 2.
      for (const std::vector<double>& channel : b->channels) input.push_back(channel.data());
    }
    Instance* fx = new_instance(rs, send->instrument, params, static_cast<int>(input.size()));
    if (!fx) continue;
    fx->status = STATUS_EFFECT;
    fx->input = std::move(input);
    if (reads_output_bus) fx->context.output_bus_effect = true;
  }
}

// Fills in place rather than reassigning, which keeps the effects instances' input pointers valid.
void clear_buses(RunState* rs) {
  for (Bus* b = global_block(rs)->buses; b; b = b->next)
    for (std::vector<double>& channel : b->channels) std::fill(channel.begin(), channel.end(), 0.0);
}

void output_period(RunState* rs, OutputStage& out, const ActiveInstances& active,
                   double now) {
  const std::size_t ksmps = static_cast<std::size_t>(out.ksmps);
  const std::size_t channels = static_cast<std::size_t>(out.channels);

  // 1. Mix.  An instance that wrote nothing adds only +0.0, which changes
  // no sum that starts at +0.0: such a sum is never -0.0 (x + y is -0.0 only
  // when both are), and NaN + 0.0 stays the same NaN.  So it is passed by.
  for (std::size_t k = 0; k < channels; ++k) {
    double* mix = out.mix[k].data();
    std::fill(mix, mix + ksmps, 0.0);
    for (const Instance* in : active) {
      // An instance with fewer channels than the mix adds nothing to the rest: one channel of
      // output reaches only mix channel 0.
      if (!in->output_written || k >= in->output.size()) continue;
      const double* buf = in->output[k].data();
      for (std::size_t s = 0; s < ksmps; ++s) mix[s] += buf[s];
    }
  }

  // 2. The sinks.
  if (!out.open) return;
  // Passes a pointer to the mix, whose samples the next period overwrites.
  const SinkPeriod period{now, &out.mix};
  for (const std::unique_ptr<Sink>& sink : rs->sinks) sink->write(period);
}

void output_finish(RunState* rs, OutputStage& out) {
  if (!out.open) return;
  // Cleared before the closes, so a repeated call returns early even if a close throws.
  out.open = false;
  for (const std::unique_ptr<Sink>& sink : rs->sinks) sink->close();
}
