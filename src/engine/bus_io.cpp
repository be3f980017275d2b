// Where `output` and `outbus` put their values: buses and the instance
// output buffers, at the sample being computed.
#include <algorithm>

#include "engine/instance.h"
#include "engine/run_state.h"
#include "frontend/tree.h"
#include "semantics/global.h"

namespace {

// Adds values into channels first .. first+width-1 of a set of channel
// buffers: one value into each of them, several channel by channel (only as
// many as given, and only channels that exist).
void add_into(std::vector<std::vector<double>>& channels, int first, int width, int sample,
              const double* values, int count) {
  const int end = std::min(first + width, static_cast<int>(channels.size()));
  if (count <= 0 || first < 0) return;
  if (count == 1) {
    for (int k = first; k < end; ++k) channels[static_cast<size_t>(k)][static_cast<size_t>(sample)] += values[0];
    return;
  }
  const int last = std::min(end, first + count);
  for (int k = first; k < last; ++k)
    channels[static_cast<size_t>(k)][static_cast<size_t>(sample)] += values[k - first];
}

void add_period(std::vector<std::vector<double>>& channels, int first, int width,
                const double* const* values, const int* steps, int count, int n) {
  const int end = std::min(first + width, static_cast<int>(channels.size()));
  if (count <= 0 || first < 0) return;
  const int last = count == 1 ? end : std::min(end, first + count);
  for (int k = first; k < last; ++k) {
    const int v = count == 1 ? 0 : k - first;
    const double* x = values[v];
    const int step = steps[v];
    double* out = channels[static_cast<size_t>(k)].data();
    for (int i = 0; i < n; ++i) out[i] += x[i * step];
  }
}

}  // namespace

void bus_write(Bus* bus, const Context* context, const double* values, int count) {
  if (!bus) return;
  add_into(bus->channels, 0, static_cast<int>(bus->channels.size()), context->sample_index,
           values, count);
}

void instance_output(Context* context, const double* values, int count) {
  const InstrDecl* in = context->instrument;
  if (in && in->output_bus) {
    // A routed instrument writes its own outchannels-wide block of the bus.
    const int width = context->rs->orchestra->global->outchannels;
    add_into(in->output_bus->channels, in->output_bus_channel, width, context->sample_index,
             values, count);
    return;
  }
  if (Instance* inst = context->instance) {
    inst->output_written = true;
    add_into(inst->output, 0, static_cast<int>(inst->output.size()), context->sample_index,
             values, count);
  }
}

void bus_write_period(Bus* bus, const double* const* values, const int* steps, int count, int n) {
  if (!bus) return;
  add_period(bus->channels, 0, static_cast<int>(bus->channels.size()), values, steps, count, n);
}

void instance_output_period(Context* context, const double* const* values, const int* steps,
                            int count, int n) {
  const InstrDecl* in = context->instrument;
  if (in && in->output_bus) {
    const int width = context->rs->orchestra->global->outchannels;
    add_period(in->output_bus->channels, in->output_bus_channel, width, values, steps, count, n);
    return;
  }
  if (Instance* inst = context->instance) {
    inst->output_written = true;
    add_period(inst->output, 0, static_cast<int>(inst->output.size()), values, steps, count, n);
  }
}
