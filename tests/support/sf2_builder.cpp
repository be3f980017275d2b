/*
 * Serializes a bank of plain records into RIFF bytes, then finds and patches fields inside such
 * bytes. Bodies are grown as strings by the append helpers and wrapped from the inside out, so
 * each chunk size is taken from finished data. SfBank::bytes keeps running counts of bags,
 * generators and sample points, and these become the indexes that tie the pdta arrays together.
 * The lookup functions walk the finished bytes to an offset, and the put functions overwrite there
 * without changing a length.
 */
#include "support/sf2_builder.h"

#include <cstring>
#include <string_view>

namespace {

void add16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void add32(std::string& s, uint32_t v) {
  add16(s, static_cast<uint16_t>(v & 0xFFFF));
  add16(s, static_cast<uint16_t>(v >> 16));
}
// At most 19 characters are kept, so the 20-byte field ends in at least one zero; "inst" is
// followed by 16.
void add_name(std::string& s, const std::string& name) {
  std::string n = name.substr(0, 19);
  n.resize(20, '\0');
  s += n;
}
std::string chunk(const char* id, const std::string& data) {
  std::string s(id, 4);
  add32(s, static_cast<uint32_t>(data.size()));
  return s + data;
}
// The four type bytes count as list data: a 10-byte body gives a size field of 14.
std::string list(const char* type, const std::string& body) {
  return chunk("LIST", std::string(type, 4) + body);
}

// Bags and generators of a list of zones, appended to the arrays.
void add_zones(const std::vector<SfZone>& zones, bool preset, std::string& bags,
               std::string& gens, uint16_t& gen_count) {
  for (const SfZone& z : zones) {
    // A bag holds only the index of its first generator; the next bag's index marks its end. The
    // modulator index stays 0 because no zone carries modulators.
    add16(bags, gen_count);
    add16(bags, 0);
    std::vector<SfGen> all = z.gens;
    // The link goes into a copy of the zone's generators, so the caller's record is unchanged. An
    // index of -1 adds no link.
    if (preset && z.instrument >= 0) all.push_back({41, static_cast<int16_t>(z.instrument)});
    if (!preset && z.sample >= 0) all.push_back({53, static_cast<int16_t>(z.sample)});
    for (const SfGen& g : all) {
      add16(gens, g.oper);
      add16(gens, static_cast<uint16_t>(g.amount));
      ++gen_count;
    }
  }
}

}  // namespace

// For low 36 and high 60 the amount is 60 * 256 + 36 = 15396.
SfGen sf_range(uint16_t oper, int low, int high) {
  return {oper, static_cast<int16_t>(static_cast<uint16_t>((high << 8) | (low & 0xFF)))};
}

// Counts points, not bytes, and must follow the layout bytes() writes: with 100 points and a pad
// of 46 per sample, sample 2 starts at 292.
uint32_t SfBank::sample_start(int i) const {
  uint32_t at = 0;
  for (int k = 0; k < i; ++k)
    at += static_cast<uint32_t>(samples[static_cast<std::size_t>(k)].data.size()) +
          static_cast<uint32_t>(samples[static_cast<std::size_t>(k)].pad);
  return at;
}

std::string SfBank::bytes() const {
  std::string info;
  std::string ifil;
  add16(ifil, major);
  add16(ifil, minor);
  info += chunk("ifil", ifil);
  if (with_name) info += chunk("INAM", name + std::string(1, '\0'));
  if (rom_info) info += chunk("irom", std::string("ROM\0", 4));

  std::string smpl;
  for (const SfSample& s : samples) {
    for (int16_t p : s.data) add16(smpl, static_cast<uint16_t>(p));
    for (int k = 0; k < s.pad; ++k) add16(smpl, 0);
  }

  std::string phdr, pbag, pgen, inst, ibag, igen, shdr;
  uint16_t bag_count = 0, gen_count = 0;
  for (const SfPreset& p : presets) {
    add_name(phdr, p.name);
    add16(phdr, p.preset);
    add16(phdr, p.bank);
    // A preset's zones run from this bag up to the next record's bag: presets of 2 and 1 zones
    // store 0 and 2, and the EOP record stores 3.
    add16(phdr, bag_count);
    add32(phdr, 0);
    add32(phdr, 0);
    add32(phdr, 0);
    add_zones(p.zones, true, pbag, pgen, gen_count);
    bag_count = static_cast<uint16_t>(bag_count + p.zones.size());
  }
  add_name(phdr, "EOP");
  add16(phdr, 0);
  add16(phdr, 0);
  add16(phdr, bag_count);
  add32(phdr, 0);
  add32(phdr, 0);
  add32(phdr, 0);
  // This closing bag gives the last real zone its end.
  add16(pbag, gen_count);
  add16(pbag, 0);
  add32(pgen, 0);

  // Instruments index ibag and igen, which are separate from the preset arrays, so both counts
  // start again.
  bag_count = 0;
  gen_count = 0;
  for (const SfInstrument& i : instruments) {
    add_name(inst, i.name);
    add16(inst, bag_count);
    add_zones(i.zones, false, ibag, igen, gen_count);
    bag_count = static_cast<uint16_t>(bag_count + i.zones.size());
  }
  add_name(inst, "EOI");
  add16(inst, bag_count);
  add16(ibag, gen_count);
  add16(ibag, 0);
  add32(igen, 0);

  uint32_t at = 0;
  for (const SfSample& s : samples) {
    add_name(shdr, s.name);
    const auto n = static_cast<uint32_t>(s.data.size());
    add32(shdr, at);
    // The end is one past the last data point and leaves out the pad. Loop points, relative in
    // SfSample, become absolute here.
    add32(shdr, at + n);
    add32(shdr, at + s.loop_start);
    add32(shdr, at + s.loop_end);
    add32(shdr, s.rate);
    shdr.push_back(static_cast<char>(s.key));
    shdr.push_back(static_cast<char>(s.correction));
    add16(shdr, s.link);
    add16(shdr, s.type);
    at += n + static_cast<uint32_t>(s.pad);
  }
  add_name(shdr, "EOS");
  // With the 20-byte name this fills the 46-byte record.
  shdr.append(26, '\0');

  const std::string mod(10, '\0');
  const std::string pdta = chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", mod) +
                           chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                           chunk("imod", mod) + chunk("igen", igen) + chunk("shdr", shdr);
  const std::string body =
      std::string("sfbk") + list("INFO", info) + list("sdta", chunk("smpl", smpl)) +
      list("pdta", pdta);
  return chunk("RIFF", body);
}

std::size_t sf_chunk_at(const std::string& b, const char* id) {
  std::size_t at = 0;
  while (at + 8 <= b.size()) {
    const std::string_view head(b.data() + at, 4);
    const uint32_t size = sf_get32(b, at + 4);
    if (head == std::string_view(id, 4)) return at;
    if (head == "RIFF" || head == "LIST") {
      if (at + 12 <= b.size() && std::string_view(b.data() + at + 8, 4) == std::string_view(id, 4))
        return at;
      // Stepping over just the 12-byte list header makes the walk enter the list, so nested chunks
      // are visited in file order; other chunks are skipped whole.
      at += 12;
    } else {
      at += 8 + static_cast<std::size_t>(size);
    }
  }
  return std::string::npos;
}

std::size_t sf_chunk_data(const std::string& b, const char* id) {
  const std::size_t at = sf_chunk_at(b, id);
  if (at == std::string::npos) return at;
  const std::string_view head(b.data() + at, 4);
  return at + ((head == "RIFF" || head == "LIST") ? 12 : 8);
}

void sf_put16(std::string& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void sf_put32(std::string& b, std::size_t at, uint32_t v) {
  sf_put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  sf_put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
uint32_t sf_get32(const std::string& b, std::size_t at) {
  uint32_t v = 0;
  // The unsigned cast keeps bytes of 0x80 and above from sign-extending into the higher bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The chunk must be present and listed in the size table. Field 20 of phdr record 1 lies 38 + 20 =
// 58 bytes into the data.
std::size_t sf_record(const std::string& b, const char* id, int index, int offset) {
  struct Size {
    const char* id;
    int bytes;
  };
  static const Size sizes[] = {{"phdr", 38}, {"pbag", 4}, {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                               {"ibag", 4},  {"imod", 10}, {"igen", 4}, {"shdr", 46}};
  int record = 0;
  for (const Size& s : sizes)
    if (std::strcmp(s.id, id) == 0) record = s.bytes;
  return sf_chunk_data(b, id) + static_cast<std::size_t>(index * record + offset);
}

SfBank sf_single(const SfSample& sample, const std::vector<SfGen>& inst_gens,
                 const std::vector<SfGen>& preset_gens) {
  SfBank bank;
  bank.samples = {sample};
  SfZone iz;
  iz.gens = inst_gens;
  iz.sample = 0;
  bank.instruments = {SfInstrument{"inst", {iz}}};
  SfZone pz;
  pz.gens = preset_gens;
  pz.instrument = 0;
  bank.presets = {SfPreset{"preset", 0, 0, {pz}}};
  return bank;
}
