#include "engine/output.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "driver/options.h"
#include "engine/instance.h"
#include "engine/run_state.h"
#include "engine/wave_writer.h"
#include "frontend/tokens.h"
#include "frontend/tree.h"
#include "semantics/global.h"
#include "semantics/report.h"
#include "semantics/symbols.h"

namespace {

GlobalBlock* global_block(RunState* rs) { return rs->orchestra->global; }

// Hands the full sink buffer to the file.
void write_sink(RunState* rs, OutputStage& out) {
  if (out.fill == 0) return;
  const long frames = static_cast<long>(out.fill / static_cast<std::size_t>(out.sink_channels));
  if (out.kind == SinkKind::wave) {
    if (!wave_write(out.sink.data(), static_cast<std::size_t>(frames))) {
      // The writer has said why on standard error.
      out.open = false;
      runtime_errorf(rs, "Couldn't write output file '%s'.", rs->output_file);
    }
  } else if (out.kind == SinkKind::live) {
    if (!out.live->write(out.sink.data(), frames)) {
      out.open = false;
      runtime_errorf(rs, "Live audio output failed: %s", out.live->reason().c_str());
    }
  } else if (out.kind == SinkKind::aiff) {
    if (aiff_write_frames(out.aiff.get(), out.sink.data(), frames) != frames) {
      out.open = false;
      runtime_errorf(rs, "Couldn't write output file '%s'.", rs->output_file);
    }
    out.aiff_frames_pending += frames;
    if (out.aiff_frames_pending >= static_cast<long>(out.srate)) {
      aiff_update_header(out.aiff.get());
      out.aiff_frames_pending = 0;
    }
  }
  out.fill = 0;
}

}  // namespace

void output_open(RunState* rs, OutputStage& out) {
  GlobalBlock* g = global_block(rs);
  out.channels = g->outchannels;
  out.sink_channels = std::min(out.channels, 2);
  out.ksmps = rs->ksmps;
  out.srate = g->srate;
  out.mix.assign(static_cast<std::size_t>(out.channels),
                 std::vector<double>(static_cast<std::size_t>(out.ksmps), 0.0));
  out.sink.assign(static_cast<std::size_t>(out.sink_channels * out.ksmps), 0);
  out.fill = 0;
  out.kind = SinkKind::none;
  if (out.sink_channels < 1) return;
  if (rs->live_output) {
    if (!rs->live_stream || !rs->live_stream->is_open()) return;
    out.live = rs->live_stream.get();
    out.kind = SinkKind::live;
    out.open = true;
    return;
  }
  if (!rs->output_file) return;

  if (select_output_kind(rs->output_file) == OutputKind::wave) {
    if (!wave_open(rs->output_file, g->srate, 16, out.sink_channels))
      runtime_errorf(rs, "Couldn't write output file '%s'.", rs->output_file);
    out.kind = SinkKind::wave;
  } else {
    out.aiff = aiff_new();
    const long params[] = {AIFF_RATE,     g->srate, AIFF_CHANNELS, out.sink_channels,
                           AIFF_BITS,     16,       AIFF_FILETYPE, AIFF_TYPE_AIFF};
    aiff_set_params(out.aiff.get(), params, 8);
    if (aiff_open_write(out.aiff.get(), rs->output_file, -1) != AIFF_OK) {
      out.aiff.reset();
      runtime_errorf(rs, "Couldn't open output file '%s' for write.", rs->output_file);
    }
    out.kind = SinkKind::aiff;
  }
  out.open = true;
}

void setup_buses(RunState* rs) {
  GlobalBlock* g = global_block(rs);
  const std::size_t ksmps = static_cast<std::size_t>(rs->ksmps);
  for (Bus* b = g->buses; b; b = b->next) {
    if (b == rs->input_bus) b->width = g->inchannels;
    b->channels.assign(static_cast<std::size_t>(std::max(b->width, 0)),
                       std::vector<double>(ksmps, 0.0));
  }

  std::vector<double> params;
  std::vector<double> value;
  for (SendDef* send : items(g->sends)) {
    params.assign(1, -1.0);
    for (Expr* e : items(send->params)) {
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
      for (const std::vector<double>& channel : b->channels) input.push_back(channel.data());
    }
    Instance* fx = new_instance(rs, send->instrument, params, static_cast<int>(input.size()));
    if (!fx) continue;
    fx->status = STATUS_EFFECT;
    fx->input = std::move(input);
    if (reads_output_bus) fx->context.output_bus_effect = true;
  }
}

void clear_buses(RunState* rs) {
  for (Bus* b = global_block(rs)->buses; b; b = b->next)
    for (std::vector<double>& channel : b->channels) std::fill(channel.begin(), channel.end(), 0.0);
}

void output_period(RunState* rs, OutputStage& out, const std::vector<Instance*>& active,
                   double now) {
  const std::size_t ksmps = static_cast<std::size_t>(out.ksmps);
  const std::size_t channels = static_cast<std::size_t>(out.channels);

  // 1. Mix.
  for (std::size_t k = 0; k < channels; ++k) {
    double* mix = out.mix[k].data();
    std::fill(mix, mix + ksmps, 0.0);
    for (const Instance* in : active) {
      if (k >= in->output.size()) continue;
      const double* buf = in->output[k].data();
      for (std::size_t s = 0; s < ksmps; ++s) mix[s] += buf[s];
    }
  }

  // 2. Text dump.
  if (rs->text_dump) {
    std::fputs("--------------\n", stdout);
    for (std::size_t s = 0; s < ksmps; ++s) {
      std::printf("Time %.4f: ", now + static_cast<double>(s) / out.srate);
      for (std::size_t k = 0; k < channels; ++k) std::printf("%.4f ", out.mix[k][s]);
      std::fputs("\n", stdout);
    }
  }

  // 3-5. Conversion and the sink.
  if (!out.open) return;
  const std::size_t sink_channels = static_cast<std::size_t>(out.sink_channels);
  for (std::size_t s = 0; s < ksmps; ++s) {
    for (std::size_t k = 0; k < sink_channels; ++k)
      out.sink[out.fill++] = sample_to_16bit(out.mix[k][s]);
    if (out.fill == out.sink.size()) write_sink(rs, out);
  }
}

void output_finish(RunState* rs, OutputStage& out) {
  if (!out.open) return;
  if (out.kind == SinkKind::live && out.fill > 0) {
    // Whole frames only: the rest of the buffer is silence.
    std::fill(out.sink.begin() + static_cast<std::ptrdiff_t>(out.fill), out.sink.end(), 0);
    out.fill = out.sink.size();
  }
  write_sink(rs, out);
  out.open = false;
  if (out.kind == SinkKind::wave) {
    if (!wave_close())
      runtime_errorf(rs, "Couldn't write output file '%s'.", rs->output_file);
  } else if (out.kind == SinkKind::aiff) {
    aiff_close(out.aiff.get());
    out.aiff.reset();
  } else if (out.kind == SinkKind::live) {
    out.live->close();
    if (const long n = out.live->underruns(); n > 0)
      std::fprintf(stderr, "Live audio: the device ran dry %ld time%s and was restarted.\n", n,
                   n == 1 ? "" : "s");
  }
}
