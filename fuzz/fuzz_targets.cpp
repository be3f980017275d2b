#include "fuzz_targets.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/instance.h"
#include "engine/program.h"
#include "engine/scheduler.h"
#include "frontend/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/tree.h"
#include "fuzz_support.h"
#include "sbsynth/sf_synth.h"
#include "sbsynth/soundfont.h"
#include "score/midi.h"
#include "score/sasl.h"
#include "semantics/semantics.h"
#include "stream/decoder.h"
#include "tablegen/generators.h"

namespace {

// Render limits: the fixed score lasts this many control periods at most,
// and an orchestra whose control period is longer than this many samples
// per channel is compiled but not rendered (its rates alone would make one
// period as long as the fuzzer's time limit).
constexpr int RENDER_PERIODS = 4;
constexpr int RENDER_MAX_KSMPS = 1024;
constexpr int RENDER_MAX_CHANNELS = 16;

// Parses the bytes as an orchestra into the run's state and runs the
// semantic passes; true when it checked without errors.
bool compile_orchestra_text(RunState& rs, const uint8_t* data, size_t size) {
  MemoryInput in(data, size);
  rs.orchestra = new_orchestra();
  lexer_set_input(in.stream());
  parse_orchestra(rs.orchestra, semantic_parse_hooks(rs));
  compile_checks(rs);
  return compile_error_flag() == 0;
}

std::vector<InstrDecl*> instruments_of(const RunState& rs) {
  std::vector<InstrDecl*> out;
  for (auto* n = rs.orchestra->instruments; n && n->item; n = n->next) out.push_back(n->item);
  return out;
}

// The bank harness's orchestra: `note` plays preset p of bank b from slot 0
// at key k and velocity v into the bus of the voices' stereo signal, which
// `mix` plays.  8 samples a control period.
constexpr char BANK_ORCHESTRA[] =
    "global { srate 8000; krate 1000; outchannels 2; send(mix; ; sb); }\n"
    "instr note(p, b, k, v) { ivar x; x = midicc(0, 7, 127); sbsynth(0, k, v; sb; p, 0, b); }\n"
    "instr mix() { output(input); }\n";

// Bank limits: the presets looked up and played (in header order), the
// keys and velocities every looked-up preset is asked for, and the length of
// the bank's render in control periods (its notes last 4, and released
// voices then fade for the rest).
constexpr std::size_t BANK_LOOKUP_PRESETS = 8;
constexpr std::size_t BANK_PLAYED_PRESETS = 3;
constexpr int BANK_KEYS[] = {0, 21, 60, 61, 96, 127};
constexpr int BANK_VELOCITIES[] = {1, 64, 127};
constexpr int BANK_PERIODS = 12;

// The note events of the bank's render: each played preset at middle C,
// then the first preset low and soft and high and loud, one period later.
void insert_bank_notes(Scheduler& scheduler, const Hydra& h, double period) {
  auto note = [&](double time, const PresetHeader& p, int key, int velocity) {
    ScoreEvent e = new_event(EV_INSTR, time);
    e.name = "note";
    e.dur = 4 * period;
    e.values = {static_cast<double>(p.preset), static_cast<double>(p.bank),
                static_cast<double>(key), static_cast<double>(velocity)};
    scheduler.pending.insert(std::move(e));
  };
  const std::size_t presets = std::min(h.phdr.size() - 1, BANK_PLAYED_PRESETS);
  for (std::size_t i = 0; i < presets; ++i) note(0.0, h.phdr[i], 60, 100);
  note(period, h.phdr[0], 21, 20);
  note(period, h.phdr[0], 108, 127);
}

}  // namespace

int fuzz_orchestra(const uint8_t* data, size_t size) {
  FuzzRun run;
  RunState& rs = run.state();
  run_guarded([&] {
    if (!compile_orchestra_text(rs, data, size)) return;
    run_time_setup(&rs);
    for (InstrDecl* instr : instruments_of(rs)) program_for(&rs, instr);
    end_run_time(&rs);
  });
  return 0;
}

int fuzz_sasl(const uint8_t* data, size_t size) {
  MemoryInput in(data, size);
  PendingEvents pending;
  run_guarded([&] { read_score(in.stream(), pending); });
  return 0;
}

int fuzz_midi(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  PendingEvents pending;
  run_guarded([&] { read_midi_data(bytes, "fuzz.mid", pending, true); });
  return 0;
}

// Every sound file the `soundfile` generator and the -in files read: AIFF,
// AIFF-C and RIFF WAVE, told apart by their first bytes.
int fuzz_aiff(const uint8_t* data, size_t size) {
  const ScratchDir dir;
  const std::string path = dir.write("input.aif", data, size);
  // size -1: the table is as long as the file has frames; skip 0, channel 0
  // (the mean of all channels).
  const GenArg args[] = {{-1.0, nullptr, nullptr}, {0.0, path.c_str(), nullptr},
                         {0.0, nullptr, nullptr}, {0.0, nullptr, nullptr}};
  run_guarded([&] { generate("soundfile", args, 4, "fuzz"); });
  return 0;
}

int fuzz_stream(const uint8_t* data, size_t size) {
  const ScratchDir dir;
  StreamFiles files;
  files.stream = dir.write("stream.mp4", data, size);
  files.run_dir = dir.path();
  files.orchestra = dir.file("temp.sao");
  files.score = dir.file("temp.sas");
  files.midi = dir.file("temp.mid");
  files.bank = dir.file("temp.sbf");
  run_guarded([&] { decode_stream(files); });
  return 0;
}

int fuzz_sf2(const uint8_t* data, size_t size) {
  const ScratchDir dir;
  const std::string path = dir.write("bank.sf2", data, size);
  FuzzRun run;
  RunState& rs = run.state();
  run_guarded([&] {
    install_sbsynth(rs);
    load_sound_bank(&rs, path.c_str(), 0);
    const SoundBank& bank = *sample_banks(rs).slots[0].bank;
    const Hydra& h = bank.hydra;
    VoiceRecord voices[4];
    for (std::size_t p = 0; p + 1 < h.phdr.size() && p < BANK_LOOKUP_PRESETS; ++p)
      for (int key : BANK_KEYS)
        for (int velocity : BANK_VELOCITIES)
          find_voices(bank, h.phdr[p].bank, h.phdr[p].preset, key, velocity, voices);

    const auto* text = reinterpret_cast<const uint8_t*>(BANK_ORCHESTRA);
    if (!compile_orchestra_text(rs, text, sizeof BANK_ORCHESTRA - 1)) std::abort();
    run_time_setup(&rs);
    start_run(&rs);
    Scheduler& scheduler = *rs.scheduler;
    insert_bank_notes(scheduler, h, 1.0 / rs.orchestra->global->krate);
    for (int k = 0; k < BANK_PERIODS && scheduler.running; ++k) scheduler.control_period(-1);
  });
  return 0;
}

int fuzz_render(const uint8_t* data, size_t size) {
  FuzzRun run;
  RunState& rs = run.state();
  run_guarded([&] {
    if (!compile_orchestra_text(rs, data, size)) return;
    run_time_setup(&rs);
    if (rs.ksmps > RENDER_MAX_KSMPS || rs.orchestra->global->outchannels > RENDER_MAX_CHANNELS)
      return;
    start_run(&rs);
    Scheduler& scheduler = *rs.scheduler;
    // The fixed score: every instrument at time 0 for two control periods,
    // with the parameters a note usually has (pitch, amplitude, two more).
    const double period = 1.0 / rs.orchestra->global->krate;
    for (InstrDecl* instr : instruments_of(rs)) {
      ScoreEvent e = new_event(EV_INSTR, 0.0);
      e.name = instr->name;
      e.dur = 2 * period;
      e.values = {440.0, 0.5, 1.0, 2.0};
      scheduler.pending.insert(std::move(e));
    }
    for (int k = 0; k < RENDER_PERIODS && scheduler.running; ++k) scheduler.control_period(-1);
  });
  return 0;
}

const FuzzHarness fuzz_harnesses[] = {
    {"orchestra", fuzz_orchestra}, {"sasl", fuzz_sasl},     {"midi", fuzz_midi},
    {"aiff", fuzz_aiff},           {"stream", fuzz_stream}, {"sf2", fuzz_sf2},
    {"render", fuzz_render},
};
const int fuzz_harness_count = static_cast<int>(std::size(fuzz_harnesses));
