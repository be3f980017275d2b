// Small SoundFont 2 banks for tests: presets, instruments and samples
// described as plain records and written as the bytes of a bank file, plus
// helpers that find a chunk in those bytes and patch them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SfGen {
  uint16_t oper = 0;
  int16_t amount = 0;
};

// A range generator (keyRange 43, velRange 44): low byte lowest, high byte highest.
SfGen sf_range(uint16_t oper, int low, int high);

// A zone: its generators, then (when set) the instrument generator (preset
// zones) or the sampleID generator (instrument zones), which the builder
// appends last as the format expects.
struct SfZone {
  std::vector<SfGen> gens;
  int instrument = -1;
  int sample = -1;
};

struct SfSample {
  std::string name = "sample";
  std::vector<int16_t> data;
  uint32_t loop_start = 0, loop_end = 0;  // relative to the sample's first point
  uint32_t rate = 8000;
  uint8_t key = 60;
  int8_t correction = 0;
  uint16_t link = 0, type = 1;
  int pad = 46;  // zero points written after the sample
};

struct SfInstrument {
  std::string name = "inst";
  std::vector<SfZone> zones;
};

struct SfPreset {
  std::string name = "preset";
  uint16_t preset = 0, bank = 0;
  std::vector<SfZone> zones;
};

struct SfBank {
  std::string name = "Test bank";
  bool with_name = true;
  bool rom_info = false;  // an irom text (ROM samples need one)
  uint16_t major = 2, minor = 1;
  std::vector<SfSample> samples;
  std::vector<SfInstrument> instruments;
  std::vector<SfPreset> presets;

  // The bank file's bytes: RIFF sfbk with the INFO, sdta and pdta lists.
  std::string bytes() const;
  // First point of sample i in the smpl chunk.
  uint32_t sample_start(int i) const;
};

// Offset of the 8-byte header of the first chunk with that id (or list
// type: then the offset of the LIST header); npos when absent.
std::size_t sf_chunk_at(const std::string& bank, const char* id);
// Offset of the data of the chunk with that id.
std::size_t sf_chunk_data(const std::string& bank, const char* id);

void sf_put16(std::string& bytes, std::size_t at, uint16_t value);
void sf_put32(std::string& bytes, std::size_t at, uint32_t value);
uint32_t sf_get32(const std::string& bytes, std::size_t at);

// Byte offset of field `offset` of record `index` of a pdta array (record
// sizes: phdr 38, pbag 4, pmod 10, pgen 4, inst 22, ibag 4, imod 10, igen 4,
// shdr 46).
std::size_t sf_record(const std::string& bank, const char* id, int index, int offset = 0);

// A one-sample bank: preset 0 of bank 0 plays instrument 0, whose one zone
// has the given generators and plays the given sample.
SfBank sf_single(const SfSample& sample, const std::vector<SfGen>& inst_gens = {},
                 const std::vector<SfGen>& preset_gens = {});
