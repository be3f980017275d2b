// SoundFont 2 sample banks: reading a bank's structure, checking it, loading
// its sample points, and gathering the generator values of one note.
//
// Design:
//
// * A bank is read once, at start-up, into a `SoundBank`: the preset,
//   instrument and sample header arrays (`Hydra`) and every sample point of
//   the smpl chunk.  Nothing is read from the file while the orchestra
//   plays.  Each point is held as a double equal to point / 32768, ready
//   for the voices' interpolation (no conversion per sample).  Behind the
//   last point the data carries `SAMPLE_PAD` zero points, so a four-point
//   interpolation at any position below the point count stays inside it.
//
// * Every index taken from the file is checked when the bank is opened
//   (`check_structure`): bag, generator, instrument and sample indexes all
//   stay inside their arrays, so `find_voices` walks the arrays without
//   further tests.
//
// * Generator values are summed in 32 bits; the voices (sf_param_trans.h)
//   limit each sum to the generator's range, so no sum wraps and no time
//   overflows a period count.
//
// * The banks of a run live in `SampleBanks`, owned by the run state
//   (`RunState::sample_banks`): up to three open banks and the two slots
//   that `sbsynth` statements name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RunState;

// Generator numbers of the SoundFont 2 format that the voices use by name.
enum SfGenerator : int {
  GEN_START_OFFSET = 0,
  GEN_END_OFFSET = 1,
  GEN_LOOP_START_OFFSET = 2,
  GEN_LOOP_END_OFFSET = 3,
  GEN_START_COARSE = 4,
  GEN_MOD_LFO_TO_PITCH = 5,
  GEN_VIB_LFO_TO_PITCH = 6,
  GEN_MOD_ENV_TO_PITCH = 7,
  GEN_FILTER_FC = 8,
  GEN_FILTER_Q = 9,
  GEN_MOD_LFO_TO_FC = 10,
  GEN_MOD_ENV_TO_FC = 11,
  GEN_END_COARSE = 12,
  GEN_MOD_LFO_TO_VOLUME = 13,
  GEN_CHORUS_SEND = 15,
  GEN_REVERB_SEND = 16,
  GEN_PAN = 17,
  GEN_MOD_LFO_DELAY = 21,
  GEN_MOD_LFO_FREQ = 22,
  GEN_VIB_LFO_DELAY = 23,
  GEN_VIB_LFO_FREQ = 24,
  GEN_MOD_ENV_DELAY = 25,  // delay, attack, hold, decay, sustain, release: 25..30
  GEN_VOL_ENV_DELAY = 33,  // the same six for the volume envelope: 33..38
  GEN_INSTRUMENT = 41,
  GEN_UNUSED = 42,  // generator numbers above 60 are read as this
  GEN_KEY_RANGE = 43,
  GEN_VEL_RANGE = 44,
  GEN_LOOP_START_COARSE = 45,
  GEN_KEYNUM = 46,
  GEN_VELOCITY = 47,
  GEN_ATTENUATION = 48,
  GEN_LOOP_END_COARSE = 50,
  GEN_COARSE_TUNE = 51,
  GEN_FINE_TUNE = 52,
  GEN_SAMPLE_ID = 53,
  GEN_SAMPLE_MODES = 54,
  GEN_SCALE_TUNING = 56,
  GEN_EXCLUSIVE_CLASS = 57,
  GEN_ROOT_KEY = 58,  // overridingRootKey; -1 (none) by default
};
inline constexpr int GENERATOR_COUNT = 61;

// Sample modes bits that mark the member of a stereo pair.
inline constexpr int32_t STEREO_MARK = 4, STEREO_RIGHT_MARK = 8;

// Zero points kept behind the sample data (not counted in its size).
inline constexpr std::size_t SAMPLE_PAD = 4;

struct PresetHeader {
  std::string name;
  uint16_t preset = 0, bank = 0, bag = 0;
};

struct InstrumentHeader {
  std::string name;
  uint16_t bag = 0;
};

struct Bag {
  uint16_t generator = 0, modulator = 0;
};

struct GenRecord {
  uint16_t oper = 0;
  int16_t amount = 0;
  int low() const { return static_cast<uint16_t>(amount) & 0xFF; }
  int high() const { return static_cast<uint16_t>(amount) >> 8; }
};

struct SampleHeader {
  std::string name;
  uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0, rate = 0;
  uint8_t key = 0;
  int8_t correction = 0;
  uint16_t link = 0, type = 0;
  bool rom() const { return (type & 0x8000) != 0; }
};

// The generator values gathered for one voice of a note.  gen[] holds every
// generator by its number (amounts summed over the preset and instrument
// levels); the positions are the sample header's plus the offsets.
struct VoiceRecord {
  int64_t start = 0, end = 0, loop_start = 0, loop_end = 0;
  int sample = -1;  // sample header index
  uint32_t sample_rate = 0;
  int pitch_correction = 0;
  int root_key = 60;
  int link = 0;  // sample linked to (stereo), then the index of the paired voice
  bool rom = false;
  int32_t gen[GENERATOR_COUNT] = {};

  int key() const { return gen[GEN_KEYNUM]; }
  int velocity() const { return gen[GEN_VELOCITY]; }
};

// The preset data chunk of a bank.
struct Hydra {
  std::vector<PresetHeader> phdr;
  std::vector<Bag> pbag;
  std::size_t pmod_count = 0;
  std::vector<GenRecord> pgen;
  std::vector<InstrumentHeader> inst;
  std::vector<Bag> ibag;
  std::size_t imod_count = 0;
  std::vector<GenRecord> igen;
  std::vector<SampleHeader> shdr;
  int version_major = 0, version_minor = 0;
  std::string name;  // INAM, or "SoundFont Bank"
  // INFO texts found (ifil, isng, irom, iver, INAM, IPRD, ICOP, ICRD, IENG,
  // ICMT), id and bytes.
  std::vector<std::pair<std::string, std::string>> info;
  VoiceRecord default_voice;
};

struct SoundBank {
  std::string file;
  bool temporary = false;  // one of the run's temporary files (read as such)
  Hydra hydra;
  uint64_t smpl_offset = 0;  // file offset of the sample data
  uint64_t smpl_bytes = 0;   // size of the smpl chunk (0 when absent)
  // The sample points as the bank stores them (16-bit), followed by
  // SAMPLE_PAD zero points.  A point p reads as p / 32768 (point_value),
  // exactly: a quarter of the memory of doubles and the same values.
  std::vector<int16_t> points;
  std::size_t point_count = 0;  // points without the pad
};

// The banks of a run.  Slots 0 and 1 are what `sbsynth` statements name.
struct BankSlot {
  int id = -1;                     // open bank identifier; -1 when none
  const SoundBank* bank = nullptr;
  uint64_t bytes = 0;              // size of the loaded data as reported
};

struct SbsynthVoices;

struct SampleBanks {
  static constexpr int MAX_OPEN = 3;
  std::unique_ptr<SoundBank> open[MAX_OPEN];
  BankSlot slots[2];
  // The notes whose voices have an exclusive class, as long as they live
  // (sf_synth.cpp keeps the list).
  std::vector<SbsynthVoices*> exclusive;
  // Four signals of a period for the voices' block form.
  std::vector<double> scratch;
};

// The run's bank table, made on first use.
SampleBanks& sample_banks(RunState& rs);

// Reads and checks a bank's structure (no sample points yet).  Returns none
// when the file is not a usable SoundFont 2 bank; `why`, when given, then
// says why (the system's reason, not a bank, or the check that failed).
// A temporary bank is one of the run's own files (see fopen_temp).
std::unique_ptr<SoundBank> read_bank_structure(const char* file, std::string* why = nullptr,
                                               bool temporary = false);

// Opens a bank under the first free identifier 0..2; -1 on failure.
int open_bank(SampleBanks& banks, const char* file, std::string* why = nullptr,
              bool temporary = false);

// The value of a stored sample point: point / 32768, exact.
inline constexpr double POINT_SCALE = 3.0517578125e-05;
inline double point_value(int16_t point) { return point * POINT_SCALE; }

// Loads the sample points of an opened bank; false when they cannot be read.
// `bytes` receives the size held in memory: the size of smpl.
bool load_bank_samples(SoundBank& bank, uint64_t& bytes);

// Opens a bank, loads its samples and fills slot 0 or 1, printing the two
// progress lines.  A bank that cannot be used stops the run.  With
// `temporary` the file is one of the run's temporary files and is opened as
// such (soundfile/temp_files.h).
void load_sound_bank(RunState* rs, const char* file, int slot, bool temporary = false);

// The structure check of an opened bank (indexes, sample positions);
// `failed`, when given, receives the check that failed.
bool check_structure(const Hydra& h, uint64_t smpl_bytes, const char** failed = nullptr);

// True when the bank has that preset.
bool has_preset(const SoundBank& bank, int bank_number, int preset);

// The voice records of one note of a preset: up to four into out, the
// count returned.  0 when the preset does not exist or no zone matches.
int find_voices(const SoundBank& bank, int bank_number, int preset, int key, int velocity,
                VoiceRecord out[4]);
