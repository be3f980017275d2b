// The bank reader: loading, the structure check, preset lookup, and banks
// damaged on purpose (each either refused or played without a fault).
#include "sbsynth/soundfont.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sbsynth/synth_param.h"
#include "sbsynth/voice_harness.h"
#include "support/sf2_builder.h"

namespace {

SfSample constant_sample(int16_t value, int n = 200) {
  SfSample s;
  s.data.assign(static_cast<std::size_t>(n), value);
  s.loop_start = 50;
  s.loop_end = 150;
  return s;
}

std::unique_ptr<SoundBank> read(const std::string& name, const std::string& bytes) {
  return read_bank_structure(write_bank(name, bytes).c_str());
}

// Up to four voice records of a note of a bank's bytes.
std::vector<VoiceRecord> voices_of(const std::string& name, const SfBank& bank, int key,
                                   int velocity = 100, int preset = 0, int bank_number = 0) {
  auto b = read(name, bank.bytes());
  EXPECT_TRUE(b) << name;
  if (!b) return {};
  VoiceRecord out[4];
  const int n = find_voices(*b, bank_number, preset, key, velocity, out);
  return std::vector<VoiceRecord>(out, out + n);
}

TEST(BankLoad, VersionNameAndPoints) {
  SfSample s;
  s.data = {-32768, 16384, 1, 32767};
  SfBank bank = sf_single(s);
  bank.with_name = false;
  VoiceHarness h;
  ASSERT_TRUE(h.load_bytes("points", bank.bytes()));
  EXPECT_EQ(h.bank->hydra.name, "SoundFont Bank");
  EXPECT_EQ(h.bank->hydra.version_major, 2);
  // Held as stored; each reads as point / 32768.
  const int16_t* p = h.bank->points.data();
  EXPECT_EQ(point_value(p[0]), -1.0);
  EXPECT_EQ(point_value(p[1]), 0.5);
  EXPECT_EQ(point_value(p[2]), 1.0 / 32768);
  EXPECT_EQ(point_value(p[3]), 32767.0 / 32768);
  // 4 data points and 46 zero points of the format, then the loader's pad.
  EXPECT_EQ(h.bank->point_count, 50u);
  ASSERT_EQ(h.bank->points.size(), 50u + SAMPLE_PAD);
  for (std::size_t i = 4; i < h.bank->points.size(); ++i) EXPECT_EQ(h.bank->points[i], 0);
  // The size held in memory: two bytes a point.
  EXPECT_EQ(h.rs.sample_banks->slots[0].bytes, 100u);

  bank.with_name = true;
  bank.name = "Fixture";
  EXPECT_EQ(read("named", bank.bytes())->hydra.name, "Fixture");
  bank.major = 1;
  EXPECT_FALSE(read("v1", bank.bytes()));
  bank.major = 3;
  EXPECT_FALSE(read("v3", bank.bytes()));
}

TEST(BankLoad, DriverMessages) {
  const std::string dir = scratch_dir("sbank_driver");
  write_file(dir + "/good.sf2", sf_single(constant_sample(100)).bytes());
  SfBank old = sf_single(constant_sample(100));
  old.major = 1;
  write_file(dir + "/old.sf2", old.bytes());
  write_file(dir + "/orc.saol", "global { srate 8000; krate 1000; }\ninstr a() { }\n");
  RunResult ok = run_brevio({"-orc", "orc.saol", "-sbank0", "good.sf2", "-sbank1", "good.sf2"}, dir);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("SF Bank 0 loaded. Reading samples.\n"
                        "SF Bank 0 Samples now loaded into system memory. (492 bytes)\n"
                        "sfbank0 loaded\n"
                        "SF Bank 1 loaded. Reading samples.\n"
                        "SF Bank 1 Samples now loaded into system memory. (492 bytes)\n"
                        "sfbank1 loaded\n"),
            std::string::npos)
      << ok.out;
  // A bank that will not load is named, with the reason.
  write_file(dir + "/orc.sf2", "global { srate 8000; krate 1000; }\n");
  write_file(dir + "/noifil.sf2", std::string("RIFF\x04\x00\x00\x00sfbk", 12));
  SfBank unsorted = sf_single(constant_sample(100));
  unsorted.samples[0].loop_start = 500;  // past the 100 points (and the 32 allowed beyond)
  unsorted.samples[0].loop_end = 600;
  write_file(dir + "/loops.sf2", unsorted.bytes());
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"missing.sf2", "No such file or directory"},
      {"orc.sf2", "it is not a SoundFont 2 bank (no RIFF sfbk header)"},
      {"noifil.sf2", "it has no version chunk (ifil)"},
      {"old.sf2", "it is a version 1 bank (brevio reads SoundFont 2)"},
      {"loops.sf2", "its structure check failed: a sample's loop points lie outside the sample"},
  };
  for (const auto& c : cases) {
    RunResult bad = run_brevio({"-orc", "orc.saol", "-sbank0", c.name}, dir);
    EXPECT_EQ(bad.status, 1) << c.name;
    EXPECT_EQ(bad.out, std::string("Audio streaming disabled.\nRuntime error: ERROR: SF Bank did not load correctly: '") +
                           c.name + "': " + c.reason + ".\n");
  }
}

// ---- Preset lookup -------------------------------------------------------------

// A bank with two instruments: "split" plays sample 0 for keys 0-59 and
// sample 1 for 60-127 (an instrument global zone sets pan 200; the upper
// zone sets its own pan), "five" has five zones covering every key.
SfBank lookup_bank() {
  SfBank bank;
  bank.samples = {constant_sample(1000), constant_sample(-1000)};
  bank.samples[1].key = 72;
  SfZone global;
  global.gens = {{GEN_PAN, 200}, {GEN_FINE_TUNE, -3}};
  SfZone low;
  low.gens = {sf_range(GEN_KEY_RANGE, 0, 59), {GEN_COARSE_TUNE, 5}};
  low.sample = 0;
  SfZone high;
  high.gens = {sf_range(GEN_KEY_RANGE, 60, 127), {GEN_PAN, -100}, {GEN_ROOT_KEY, 64}};
  high.sample = 1;
  SfZone excluded;
  excluded.gens = {{GEN_ATTENUATION, 500}, sf_range(GEN_VEL_RANGE, 0, 10), {GEN_REVERB_SEND, 7}};
  excluded.sample = 0;
  SfZone after;
  after.sample = 1;
  bank.instruments.push_back({"split", {global, low, high, excluded, after}});
  SfInstrument five{"five", {}};
  for (int k = 0; k < 5; ++k) {
    SfZone z;
    z.gens = {{GEN_PAN, static_cast<int16_t>(k)}};
    z.sample = k % 2;
    five.zones.push_back(z);
  }
  bank.instruments.push_back(five);
  SfZone pglobal;
  pglobal.gens = {{GEN_FINE_TUNE, 10}};
  SfZone split;
  split.instrument = 0;
  bank.presets.push_back({"split", 0, 0, {pglobal, split}});
  SfZone many;
  many.instrument = 1;
  bank.presets.push_back({"five", 1, 0, {many}});
  SfZone drum;
  drum.gens = {{GEN_ATTENUATION, 30000}};
  drum.instrument = 0;
  bank.presets.push_back({"drums", 0, 128, {drum}});
  return bank;
}

TEST(FindVoices, ZonesRangesAndSums) {
  const SfBank bank = lookup_bank();
  // Key 40: the low zone and the zone without a range; velocity 100 skips
  // the zone whose velocity range is 0-10, and its values do not leak into
  // the zone after it.
  auto v = voices_of("lookup", bank, 40);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].sample, 0);
  EXPECT_EQ(v[0].gen[GEN_FINE_TUNE], 7);  // preset 10 + instrument -3
  EXPECT_EQ(v[0].gen[GEN_PAN], 200);      // from the instrument's global zone
  EXPECT_EQ(v[0].gen[GEN_COARSE_TUNE], 5);
  EXPECT_EQ(v[0].root_key, 60);           // the sample's key
  EXPECT_EQ(v[0].start, bank.sample_start(0));
  EXPECT_EQ(v[0].loop_end, bank.sample_start(0) + 150);
  EXPECT_EQ(v[1].sample, 1);
  EXPECT_EQ(v[1].gen[GEN_ATTENUATION], 0);
  EXPECT_EQ(v[1].gen[GEN_REVERB_SEND], 0);
  EXPECT_EQ(v[1].root_key, 72);
  EXPECT_EQ(v[1].key(), 40);
  EXPECT_EQ(v[1].velocity(), 100);

  // Key 60: the upper zone, with its own pan and overriding root key.
  v = voices_of("lookup", bank, 60);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].sample, 1);
  EXPECT_EQ(v[0].gen[GEN_PAN], -100);
  EXPECT_EQ(v[0].root_key, 64);
  EXPECT_EQ(v[0].gen[GEN_ROOT_KEY], -1);

  // A soft note also gets the zone with the velocity range.
  v = voices_of("lookup", bank, 60, 5);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].gen[GEN_ATTENUATION], 500);

  // Five matching zones: four voices.
  EXPECT_EQ(voices_of("lookup", bank, 60, 100, 1).size(), 4u);
  // Unknown preset, unknown bank: none.
  EXPECT_EQ(voices_of("lookup", bank, 60, 100, 7).size(), 0u);
  EXPECT_EQ(voices_of("lookup", bank, 60, 100, 1, 128).size(), 0u);
  // Bank 128 (drums): the sums are 32-bit (30000 does not wrap with more).
  v = voices_of("lookup", bank, 60, 100, 0, 128);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].gen[GEN_ATTENUATION], 30000);
}

TEST(FindVoices, KeyOutsideEveryZoneAndRootKeys) {
  SfBank bank = lookup_bank();
  bank.instruments[0].zones.resize(3);  // global, low, high only
  bank.instruments[0].zones[1].gens[0] = sf_range(GEN_KEY_RANGE, 0, 50);
  EXPECT_EQ(voices_of("outside", bank, 55).size(), 0u);

  // The overriding root key applies only when it is 0..127; a sample key
  // above 127 gives 60.
  struct Case {
    int16_t override_key;
    uint8_t sample_key;
    int root;
  };
  for (const Case& c : {Case{-1, 70, 70}, Case{0, 70, 0}, Case{127, 70, 127}, Case{128, 70, 70},
                        Case{-1, 200, 60}, Case{300, 255, 60}}) {
    SfSample s = constant_sample(1);
    s.key = c.sample_key;
    auto v = voices_of("root", sf_single(s, {{GEN_ROOT_KEY, c.override_key}}), 60);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].root_key, c.root) << c.override_key << " " << int(c.sample_key);
  }
}

// ---- The structure check and damaged banks ---------------------------------------

// The base of the damaged banks: two samples with loops, an instrument with
// a global zone and two key ranges, a preset with a global zone, a drum
// preset, and a layered preset.
SfBank base_bank() {
  SfBank bank;
  SfSample a;
  for (int i = 0; i < 300; ++i) a.data.push_back(static_cast<int16_t>(8000 * std::sin(i * 0.3)));
  a.loop_start = 100;
  a.loop_end = 280;
  SfSample b = a;
  b.type = 1;
  b.rate = 22050;
  bank.samples = {a, b};
  SfZone global;
  global.gens = {{GEN_VOL_ENV_DELAY + 5, -2400}, {GEN_SAMPLE_MODES, 1}};
  SfZone low;
  low.gens = {sf_range(GEN_KEY_RANGE, 0, 63)};
  low.sample = 0;
  SfZone high;
  high.gens = {sf_range(GEN_KEY_RANGE, 64, 127), {GEN_FILTER_Q, 200}, {GEN_FILTER_FC, 5000}};
  high.sample = 1;
  bank.instruments.push_back({"inst", {global, low, high}});
  SfZone pglobal;
  pglobal.gens = {{GEN_FINE_TUNE, 3}};
  SfZone pz;
  pz.instrument = 0;
  bank.presets.push_back({"tone", 0, 0, {pglobal, pz}});
  bank.presets.push_back({"drum", 0, 128, {pz}});
  bank.presets.push_back({"layer", 1, 0, {pz, pz}});
  return bank;
}

// Plays a few notes of every preset of a loaded bank; every value must be
// finite and bounded.
void play_everything(VoiceHarness& h, const std::string& what) {
  for (const PresetHeader& p : h.bank->hydra.phdr) {
    for (int key : {0, 60, 64, 127}) {
      h.start(key, 127, p.preset, p.bank);
      int n = 0;
      for (const auto& s : h.run(30)) {
        for (double x : s) {
          ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 64) << what << " sample " << n;
        }
        ++n;
      }
    }
  }
}

struct Mutation {
  const char* name;
  std::function<void(std::string&)> apply;
  bool refused;  // the bank must be refused (else it must play cleanly)
};

void patch_gen(std::string& b, const char* array, int index, uint16_t oper, int16_t amount) {
  sf_put16(b, sf_record(b, array, index, 0), oper);
  sf_put16(b, sf_record(b, array, index, 2), static_cast<uint16_t>(amount));
}

TEST(DamagedBanks, RefusedOrPlayedCleanly) {
  const std::string base = base_bank().bytes();
  // igen: 0 release, 1 modes (global zone), 2 keyRange, 3 sampleID 0,
  // 4 keyRange, 5 Q, 6 Fc, 7 sampleID 1, 8 terminal.  pgen: 0 fineTune,
  // 1 instrument, 2 instrument (drum), 3, 4 instrument (layer), 5 terminal.
  const std::vector<Mutation> cases = {
      {"untouched", [](std::string&) {}, false},
      {"truncated in pdta", [](std::string& b) { b.resize(b.size() - 30); }, true},
      {"truncated in smpl", [](std::string& b) { b.resize(sf_chunk_data(b, "smpl") + 100); }, true},
      {"truncated header", [](std::string& b) { b.resize(10); }, true},
      {"smpl size near 4 GiB",
       [](std::string& b) { sf_put32(b, sf_chunk_at(b, "smpl") + 4, 0xFFFFFFF8u); }, true},
      {"pmod size near 4 GiB",
       [](std::string& b) { sf_put32(b, sf_chunk_at(b, "pmod") + 4, 0xFFFFFFFFu); }, true},
      {"RIFF size near 4 GiB",
       [](std::string& b) { sf_put32(b, 4, 0xFFFFFFF0u); }, true},
      {"sampleID at the terminal (second-to-last igen)",
       [](std::string& b) { patch_gen(b, "igen", 7, GEN_SAMPLE_ID, 2); }, true},
      {"sampleID past the terminal",
       [](std::string& b) { patch_gen(b, "igen", 3, GEN_SAMPLE_ID, 3); }, true},
      {"sampleID negative",
       [](std::string& b) { patch_gen(b, "igen", 3, GEN_SAMPLE_ID, -1); }, true},
      {"instrument at the terminal (second-to-last pgen)",
       [](std::string& b) { patch_gen(b, "pgen", 4, GEN_INSTRUMENT, 1); }, true},
      {"instrument past the terminal",
       [](std::string& b) { patch_gen(b, "pgen", 1, GEN_INSTRUMENT, 9); }, true},
      {"preset bag past pbag",
       [](std::string& b) { sf_put16(b, sf_record(b, "phdr", 3, 24), 99); }, true},
      {"bags decreasing",
       [](std::string& b) { sf_put16(b, sf_record(b, "phdr", 1, 24), 0); sf_put16(b, sf_record(b, "phdr", 0, 24), 1); }, true},
      {"generator index past pgen",
       [](std::string& b) { sf_put16(b, sf_record(b, "pbag", 1, 0), 40); }, true},
      {"instrument bag past ibag",
       [](std::string& b) { sf_put16(b, sf_record(b, "inst", 1, 20), 50); }, true},
      {"loop end beyond end + 32",
       [](std::string& b) { sf_put32(b, sf_record(b, "shdr", 0, 32), 300 + 33); }, true},
      {"loop start before start",
       [](std::string& b) { sf_put32(b, sf_record(b, "shdr", 1, 28), 0); }, true},
      {"end beyond smpl",
       [](std::string& b) { sf_put32(b, sf_record(b, "shdr", 1, 24), 100000); }, true},
      {"samples overlapping",
       [](std::string& b) { sf_put32(b, sf_record(b, "shdr", 1, 20), 320); }, true},
      {"ROM sample without irom",
       [](std::string& b) { sf_put16(b, sf_record(b, "shdr", 0, 44), 0x8001); }, true},
      {"not a RIFF file", [](std::string& b) { b[0] = 'X'; }, true},
      {"no ifil", [](std::string& b) { b[sf_chunk_at(b, "ifil")] = 'x'; }, true},
      {"loop end 32 past the end",
       [](std::string& b) { sf_put32(b, sf_record(b, "shdr", 1, 32), 346 + 300 + 32); }, false},
      {"empty loop", [](std::string& b) { sf_put32(b, sf_record(b, "shdr", 0, 32), 100); }, false},
      {"start offset far before",
       [](std::string& b) { patch_gen(b, "igen", 2, GEN_START_COARSE, -100); }, false},
      {"end offset far after",
       [](std::string& b) { patch_gen(b, "igen", 2, GEN_END_COARSE, 300); }, false},
      {"loop offsets crossed",
       [](std::string& b) {
         patch_gen(b, "igen", 4, GEN_LOOP_START_OFFSET, 32000);
         patch_gen(b, "igen", 5, GEN_LOOP_END_OFFSET, -32000);
       }, false},
      {"loop beyond the data",
       [](std::string& b) { patch_gen(b, "igen", 4, GEN_LOOP_END_COARSE, 32767); }, false},
      {"start offset past the end",
       [](std::string& b) { patch_gen(b, "igen", 2, GEN_START_OFFSET, 32767); }, false},
      {"extreme generators",
       [](std::string& b) {
         patch_gen(b, "igen", 0, GEN_FILTER_Q, 32767);
         patch_gen(b, "igen", 1, GEN_VOL_ENV_DELAY + 5, 32767);
         patch_gen(b, "igen", 2, GEN_MOD_LFO_FREQ, 32767);
         patch_gen(b, "igen", 4, GEN_VIB_LFO_FREQ, 32767);
         patch_gen(b, "igen", 5, GEN_MOD_LFO_TO_PITCH, 32767);
         patch_gen(b, "igen", 6, GEN_COARSE_TUNE, 32767);
         patch_gen(b, "pgen", 0, GEN_ATTENUATION, -32768);
       }, false},
      {"extreme times",
       [](std::string& b) {
         patch_gen(b, "igen", 0, GEN_VOL_ENV_DELAY, 32767);
         patch_gen(b, "igen", 1, GEN_MOD_ENV_DELAY + 1, 32767);
         patch_gen(b, "igen", 2, GEN_MOD_LFO_DELAY, -32768);
         patch_gen(b, "igen", 4, GEN_SCALE_TUNING, -32768);
         patch_gen(b, "igen", 5, GEN_PAN, 32767);
         patch_gen(b, "igen", 6, GEN_KEYNUM, 32767);
       }, false},
      {"last sample ends at the end of smpl",
       [](std::string& b) {
         // Sample 1 moved to the last 300 points of smpl.
         const uint32_t points = sf_get32(b, sf_chunk_at(b, "smpl") + 4) / 2;
         sf_put32(b, sf_record(b, "shdr", 1, 20), points - 300);
         sf_put32(b, sf_record(b, "shdr", 1, 24), points);
         sf_put32(b, sf_record(b, "shdr", 1, 28), points - 10);
         sf_put32(b, sf_record(b, "shdr", 1, 32), points);
       }, false},
  };
  for (const Mutation& m : cases) {
    std::string bytes = base;
    m.apply(bytes);
    VoiceHarness h;
    const bool loaded = h.load_bytes("mutated", bytes);
    EXPECT_EQ(loaded, !m.refused) << m.name;
    if (loaded) play_everything(h, m.name);
  }
}

TEST(DamagedBanks, RomSamplesWithIromPlayInsideTheData) {
  SfBank bank = base_bank();
  bank.rom_info = true;
  bank.samples[0].type = 0x8001;
  std::string b = bank.bytes();
  // A ROM sample's positions point outside the bank's own data.
  sf_put32(b, sf_record(b, "shdr", 0, 20), 4000000000u);
  sf_put32(b, sf_record(b, "shdr", 0, 24), 4000000300u);
  sf_put32(b, sf_record(b, "shdr", 0, 28), 4000000100u);
  sf_put32(b, sf_record(b, "shdr", 0, 32), 4000000200u);
  VoiceHarness h;
  ASSERT_TRUE(h.load_bytes("rom", b));
  play_everything(h, "rom");
}

TEST(DamagedBanks, RandomByteFlipsInPdta) {
  const std::string base = base_bank().bytes();
  const std::size_t from = sf_chunk_data(base, "pdta");
  std::mt19937 rng(18);
  std::uniform_int_distribution<std::size_t> where(from, base.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  int loaded = 0;
  const std::string path = write_bank("flips", base);
  // The byte is changed in place (no rewrite of the whole file).
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 1000; ++i) {
    const std::size_t at = where(rng);
    const char flipped = static_cast<char>(value(rng));
    ASSERT_EQ(pwrite(fd, &flipped, 1, static_cast<off_t>(at)), 1);
    VoiceHarness h;
    const bool ok = h.load(path);
    ASSERT_EQ(pwrite(fd, &base[at], 1, static_cast<off_t>(at)), 1);
    if (!ok) continue;
    ++loaded;
    for (const PresetHeader& p : h.bank->hydra.phdr) {
      h.start(64, 100, p.preset, p.bank);
      for (const auto& s : h.run(3))
        for (double x : s) ASSERT_TRUE(std::isfinite(x)) << "flip " << i;
    }
  }
  close(fd);
  // Most flips land in names and amounts, which leave the bank usable.
  EXPECT_GT(loaded, 100);
}

}  // namespace
