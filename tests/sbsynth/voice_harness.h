// Plays sample-bank voices in-process: a run state with a bank in slot 0, a
// context with the rates, and sf_synth driven one control period (and its
// samples) at a time, without an orchestra or scheduler.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/instance.h"
#include "engine/run_state.h"
#include "frontend/tokens.h"
#include "sbsynth/sf_synth.h"
#include "sbsynth/soundfont.h"
#include "support/run_brevio.h"

// Writes bank bytes to a scratch file; returns its path.
inline std::string write_bank(const std::string& name, const std::string& bytes) {
  const std::string path = scratch_dir("sbank_" + name) + "/bank.sf2";
  write_file(path, bytes);
  return path;
}

struct VoiceHarness {
  RunState rs;
  Context c;
  SbsynthVoices voices;
  SoundBank* bank = nullptr;

  explicit VoiceHarness(double srate = 8000, double krate = 1000) {
    c.rs = &rs;
    c.env.run = &rs;
    c.env.context = &c;
    c.env.srate = srate;
    c.env.krate = krate;
    c.env.ksmps = static_cast<int>(srate / krate);
    for (MidiChannel& ch : rs.midi_channels) {
      ch.controllers[7] = 127;
      ch.controllers[10] = 64;
      ch.controllers[11] = 127;
    }
  }

  // Opens the bank in slot 0 and loads its samples; false when refused.
  bool load(const std::string& path) {
    SampleBanks& banks = sample_banks(rs);
    const int id = open_bank(banks, path.c_str());
    if (id < 0) return false;
    bank = banks.open[id].get();
    uint64_t bytes = 0;
    if (!load_bank_samples(*bank, bytes)) return false;
    banks.slots[0] = {id, bank, bytes};
    return true;
  }
  bool load_bytes(const std::string& name, const std::string& bytes) {
    return load(write_bank(name, bytes));
  }

  void start(int key, int velocity, int preset = 0, int bank_number = 0, double slot = 0,
             double channel = 0) {
    SbsynthCall call;
    call.bank_slot = slot;
    call.key = key;
    call.velocity = velocity;
    call.preset = preset;
    call.bank = bank_number;
    call.channel = channel;
    double out[4];
    sf_synth(&c, voices, IVAR, call, out);
  }

  // Runs control periods; returns every sample's four signals in order.
  std::vector<std::array<double, 4>> run(int periods) {
    std::vector<std::array<double, 4>> out;
    SbsynthCall call;
    for (int k = 0; k < periods; ++k) {
      double o[4];
      sf_synth(&c, voices, KSIG, call, o);
      for (int i = 0; i < c.env.ksmps; ++i) {
        sf_synth(&c, voices, ASIG, call, o);
        out.push_back({o[0], o[1], o[2], o[3]});
      }
    }
    return out;
  }

  // Left signal only.
  std::vector<double> left(int periods) {
    std::vector<double> l;
    for (const auto& s : run(periods)) l.push_back(s[0]);
    return l;
  }
};
