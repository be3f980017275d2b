// SoundFont 2 bank reader, structure check and preset lookup.
#include "sbsynth/soundfont.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "ground/report.h"
#include "engine/run_state.h"
#include "soundfile/temp_files.h"

namespace {

// ---- File access ------------------------------------------------------------

// A bank file read at 64-bit offsets.
class BankFile {
 public:
  // A file that is empty or cannot be examined keeps a size of 0, so a later read of one byte or
  // more fails at the bounds test.
  BankFile(const char* name, bool temporary)
      : fd_(temporary ? open_temp_for_reading(name) : ::open(name, O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~BankFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor and closes it once; a copy would close the same number a second
  // time, when it might already belong to another file.
  BankFile(const BankFile&) = delete;
  BankFile& operator=(const BankFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }

  // Reads n bytes at offset; false on a short read.
  bool read(uint64_t offset, void* out, uint64_t n) {
    // Testing the offset first keeps size_ - offset from wrapping below zero. With a size of 100,
    // reading 8 bytes at 92 passes and at 93 fails; zero bytes at 100 also passes.
    if (offset > size_ || n > size_ - offset) return false;
    auto* to = static_cast<char*>(out);
    // One pread may deliver fewer bytes than asked, so the loop goes on from where the last one
    // stopped. A result of 0 (the file has become shorter since its size was taken) or an error
    // ends the read as a failure, with part of the buffer possibly written.
    while (n > 0) {
      const ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      to += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 unsigned bits before its shift, because a top byte of 128 or more
// shifted by 24 would not fit a signed int.
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Chunk {
  uint64_t data = 0;  // offset of the chunk's data (after a RIFF/LIST type)
  uint64_t size = 0;  // data size (a RIFF/LIST type not counted)
};

bool is_container(const char* id) {
  return std::memcmp(id, "RIFF", 4) == 0 || std::memcmp(id, "LIST", 4) == 0;
}

// The chunks of a file in scan order: from the first byte, an 8-byte
// header (id, 32-bit size); RIFF and LIST chunks are entered after their
// type, other chunks skipped by their size.  The scan stops at a chunk that
// reaches past the end of the file.  Offsets are 64-bit, so no size can wrap
// the scan back onto itself.
struct ChunkEntry {
  char id[4];
  char type[4];  // RIFF and LIST only
  bool container = false;
  // Here at is the offset of the chunk's header and size is the size stored in the file, which for
  // a container still counts the four type bytes. find_chunk turns both into the data offset and
  // size of a Chunk.
  uint64_t at = 0, size = 0;
};

std::vector<ChunkEntry> scan_chunks(BankFile& f) {
  std::vector<ChunkEntry> chunks;
  uint64_t at = 0;
  for (;;) {
    unsigned char head[8];
    if (!f.read(at, head, 8)) break;
    ChunkEntry c;
    std::memcpy(c.id, head, 4);
    c.at = at;
    c.size = le32(head + 4);
    // The header read has just succeeded, so at + 8 is at most the file size and the subtraction
    // cannot wrap. Every listed chunk therefore lies wholly inside the file, which also limits the
    // memory read_chunk asks for.
    if (c.size > f.size() - at - 8) break;
    c.container = is_container(c.id);
    if (c.container && (c.size < 4 || !f.read(at + 8, c.type, 4))) {
      // A container too small for its type can only be found by its id.
      c.container = false;
      chunks.push_back(c);
      break;
    }
    chunks.push_back(c);
    // Stepping 12 bytes into a container makes its children the next entries, so nested lists come
    // out as one flat sequence. A RIFF at 0 holding a LIST first gives entries at 0 and 12, and
    // the list's first child at 24. Each step is at least 8 bytes, so the scan ends.
    at += c.container ? 12 : 8 + c.size;
  }
  return chunks;
}

// The first chunk whose id, or whose RIFF/LIST type, is `wanted`; reading
// continues at its data.
bool find_chunk(const std::vector<ChunkEntry>& chunks, const char* wanted, Chunk& out) {
  for (const ChunkEntry& c : chunks) {
    if (std::memcmp(c.id, wanted, 4) == 0 || (c.container && std::memcmp(c.type, wanted, 4) == 0)) {
      const bool skip_type = c.container;
      // For a container at 100 with a stored size of 50, the data begins at 112 and is 46 bytes
      // long; for a plain chunk it begins at 108 and is 50 bytes long.
      out.data = c.at + 8 + (skip_type ? 4 : 0);
      out.size = c.size - (skip_type ? 4 : 0);
      return true;
    }
  }
  return false;
}

// Reads a whole chunk's data; false when missing or short.
bool read_chunk(BankFile& f, const std::vector<ChunkEntry>& chunks, const char* id,
                std::vector<unsigned char>& out) {
  Chunk c;
  if (!find_chunk(chunks, id, c)) return false;
  try {
    out.resize(c.size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return c.size == 0 || f.read(c.data, out.data(), c.size);
}

std::string fixed_name(const unsigned char* p) {
  const char* s = reinterpret_cast<const char*>(p);
  // The name field is 20 bytes and need not end in a zero byte when all are used, so the length
  // search stops at 20.
  return std::string(s, strnlen(s, 20));
}

void read_bags(const std::vector<unsigned char>& d, std::vector<Bag>& out) {
  // The division drops an incomplete record at the end of the chunk, so the indexing below stays
  // inside the data. The other arrays are sized in the same way.
  out.resize(d.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {le16(&d[4 * i]), le16(&d[4 * i + 2])};
}

void read_gens(const std::vector<unsigned char>& d, std::vector<GenRecord>& out) {
  out.resize(d.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    uint16_t oper = le16(&d[4 * i]);
    // The walks use this number directly as an index into gen[], which has 61 entries, so it has
    // to be brought into range here. A number of 61 or more lands in entry 42, which the lookup
    // does not read by name.
    if (oper >= GENERATOR_COUNT) oper = GEN_UNUSED;
    out[i] = {oper, static_cast<int16_t>(le16(&d[4 * i + 2]))};
  }
}

// The nine arrays of the preset data chunk.
// On failure `missing` names the chunk that is absent or cut short.
bool read_hydra(BankFile& f, const std::vector<ChunkEntry>& chunks, Hydra& h, const char*& missing) {
  std::vector<unsigned char> d;
  // Each call overwrites the shared buffer d, so a chunk has to be decoded before the next one is
  // requested.
  auto need = [&](const char* id) {
    if (read_chunk(f, chunks, id, d)) return true;
    missing = id;
    return false;
  };
  if (!need("phdr")) return false;
  h.phdr.resize(d.size() / 38);
  for (std::size_t i = 0; i < h.phdr.size(); ++i) {
    const unsigned char* p = &d[38 * i];
    h.phdr[i] = {fixed_name(p), le16(p + 20), le16(p + 22), le16(p + 24)};
  }
  if (!need("pbag")) return false;
  read_bags(d, h.pbag);
  if (!need("pmod")) return false;
  // Modulators are only counted, never decoded: the count serves to check the modulator indexes of
  // the bags.
  h.pmod_count = d.size() / 6;
  if (!need("pgen")) return false;
  read_gens(d, h.pgen);
  if (!need("inst")) return false;
  h.inst.resize(d.size() / 22);
  for (std::size_t i = 0; i < h.inst.size(); ++i)
    h.inst[i] = {fixed_name(&d[22 * i]), le16(&d[22 * i + 20])};
  if (!need("ibag")) return false;
  read_bags(d, h.ibag);
  if (!need("imod")) return false;
  h.imod_count = d.size() / 6;
  if (!need("igen")) return false;
  read_gens(d, h.igen);
  if (!need("shdr")) return false;
  h.shdr.resize(d.size() / 46);
  for (std::size_t i = 0; i < h.shdr.size(); ++i) {
    const unsigned char* p = &d[46 * i];
    SampleHeader& s = h.shdr[i];
    s.name = fixed_name(p);
    s.start = le32(p + 20);
    s.end = le32(p + 24);
    s.loop_start = le32(p + 28);
    s.loop_end = le32(p + 32);
    s.rate = le32(p + 36);
    s.key = p[40];
    s.correction = static_cast<int8_t>(p[41]);
    s.link = le16(p + 42);
    s.type = le16(p + 44);
  }
  return true;
}

// The returned pointer refers into h.info, so it holds only until another text is added there.
// read_bank_structure therefore gathers all the texts before its first lookup.
const std::string* info_text(const Hydra& h, const char* id) {
  for (const auto& [key, text] : h.info)
    if (key == id) return &text;
  return nullptr;
}

// The default voice record: SoundFont 2's generator defaults.
VoiceRecord default_voice() {
  VoiceRecord v;
  v.gen[GEN_FILTER_FC] = 13500;
  v.gen[GEN_SCALE_TUNING] = 100;
  v.gen[GEN_MOD_LFO_DELAY] = -12000;
  v.gen[GEN_VIB_LFO_DELAY] = -12000;
  // This fills entries 25 to 28 and 30, and 33 to 36 and 38; entries 29 and 37, the sustain
  // levels, are passed over.
  for (int env : {GEN_MOD_ENV_DELAY, GEN_VOL_ENV_DELAY})
    for (int k = 0; k < 6; ++k)
      if (k != 4) v.gen[env + k] = -12000;  // sustain (k = 4) stays 0
  // Zero is a valid key, so "no override" needs a value outside 0 to 127.
  v.gen[GEN_ROOT_KEY] = -1;
  return v;
}

// Requires the indexes to be below limit and never to fall. The lookup relies on both: it walks
// from one record's index up to the next record's, so a rising sequence gives forward ranges, and
// an end below limit keeps the "b + 1" bag inside the array. Equal neighbours are allowed and make
// an empty range.
template <class T>
bool indexes_in(const std::vector<T>& items, uint16_t T::*field, std::size_t limit) {
  uint16_t last = 0;
  for (const T& item : items) {
    const uint16_t i = item.*field;
    if (i >= limit || i < last) return false;
    last = i;
  }
  return true;
}

// Every record but the terminal one: an index generator names an item
// before the terminal record of its array.
bool gen_targets_in(const std::vector<GenRecord>& gens, int oper, std::size_t count) {
  // The amount is read as unsigned, and the 1 added to it rules out the terminal record: with 6
  // headers, index 4 passes (5 < 6) and index 5 is refused. The last generator needs no test,
  // since the checked bag indexes keep the walks from reaching it.
  for (std::size_t i = 0; i + 1 < gens.size(); ++i)
    if (gens[i].oper == oper && static_cast<uint16_t>(gens[i].amount) + 1u >= count) return false;
  return true;
}

// No sample starts at or after the start of another of the same kind and
// before that one's end + 32.  Sorted by start, neighbours suffice.
bool samples_apart(const std::vector<SampleHeader>& shdr, bool rom) {
  std::vector<const SampleHeader*> kind;
  // ROM and file samples are compared apart because their positions count in different data. The
  // last header is the terminal record and takes no part.
  for (std::size_t i = 0; i + 1 < shdr.size(); ++i)
    if (shdr[i].rom() == rom) kind.push_back(&shdr[i]);
  std::sort(kind.begin(), kind.end(), [](const SampleHeader* a, const SampleHeader* b) {
    return a->start < b->start || (a->start == b->start && a->end < b->end);
  });
  for (std::size_t k = 1; k < kind.size(); ++k) {
    const SampleHeader& a = *kind[k - 1];
    const SampleHeader& b = *kind[k];
    // If one sample ends at 1000, the next may start at 1032 but not at 1031. The sum is made in
    // 64 bits so that an end near the 32-bit limit does not wrap to a small number.
    if (b.start < static_cast<uint64_t>(a.end) + 32) return false;
    if (a.start == b.start && a.start < static_cast<uint64_t>(b.end) + 32) return false;
  }
  return true;
}

}  // namespace

bool check_structure(const Hydra& h, uint64_t smpl_bytes, const char** failed) {
  auto fail = [&](const char* check) {
    if (failed) *failed = check;
    return false;
  };
  // The lookup reads the header after the one it uses to find where its bags end, so one real
  // record and the terminal one are the least that can be walked.
  if (h.phdr.size() < 2 || h.inst.size() < 2)
    return fail("fewer than two preset or instrument headers (the last is the terminal record)");
  if (h.pbag.empty() || h.pgen.empty() || h.pmod_count == 0 || h.ibag.empty() ||
      h.igen.empty() || h.imod_count == 0 || h.shdr.empty())
    return fail("an empty bag, generator, modulator or sample-header list");
  if (!gen_targets_in(h.pgen, GEN_INSTRUMENT, h.inst.size()))
    return fail("a preset generator names an instrument that does not exist");
  if (!gen_targets_in(h.igen, GEN_SAMPLE_ID, h.shdr.size()))
    return fail("an instrument generator names a sample that does not exist");
  if (!indexes_in(h.phdr, &PresetHeader::bag, h.pbag.size()) ||
      !indexes_in(h.inst, &InstrumentHeader::bag, h.ibag.size()))
    return fail("a preset or instrument header's bag index is out of order or out of range");
  if (!indexes_in(h.pbag, &Bag::generator, h.pgen.size()) ||
      !indexes_in(h.pbag, &Bag::modulator, h.pmod_count) ||
      !indexes_in(h.ibag, &Bag::generator, h.igen.size()) ||
      !indexes_in(h.ibag, &Bag::modulator, h.imod_count))
    return fail("a bag's generator or modulator index is out of order or out of range");
  for (std::size_t i = 0; i + 1 < h.shdr.size(); ++i) {
    const SampleHeader& s = h.shdr[i];
    // Loop positions may reach up to 32 points past the sample's end, the same margin that
    // samples_apart keeps free between samples.
    if (!(s.start <= s.loop_start && s.loop_start <= s.loop_end &&
          s.loop_end <= static_cast<uint64_t>(s.end) + 32))
      return fail("a sample's loop points lie outside the sample");
    // Positions count 16-bit points while smpl_bytes counts bytes: 2000 bytes hold 1000 points, so
    // an end of 1000 passes and 1001 fails. ROM samples are exempt because their points are not in
    // the file.
    if (!s.rom() && s.end > smpl_bytes / 2) return fail("a sample ends past the sample data (smpl)");
  }
  if (!samples_apart(h.shdr, false) || !samples_apart(h.shdr, true))
    return fail("two samples overlap");
  return true;
}

std::unique_ptr<SoundBank> read_bank_structure(const char* file, std::string* why, bool temporary) {
  auto refuse = [&](std::string text) {
    if (why) *why = std::move(text);
    return std::unique_ptr<SoundBank>();
  };
  BankFile f(file, temporary);
  if (!f.ok()) return refuse(std::strerror(errno));
  std::unique_ptr<SoundBank> bank(new (std::nothrow) SoundBank);
  if (!bank) return nullptr;
  bank->file = file;
  bank->temporary = temporary;
  Hydra& h = bank->hydra;

  // The first chunk: a RIFF chunk, or a list of type sfbk.
  unsigned char head[12];
  if (!f.read(0, head, 12)) return refuse("it is too short to be a SoundFont bank");
  if (std::memcmp(head, "RIFF", 4) != 0 &&
      !(std::memcmp(head, "LIST", 4) == 0 &&
        (std::memcmp(head + 8, "sfbk", 4) == 0 || std::memcmp(head + 8, "SFBK", 4) == 0)))
    return refuse("it is not a SoundFont 2 bank (no RIFF sfbk header)");

  static const char* const info_ids[] = {"ifil", "isng", "irom", "iver", "INAM",
                                         "IPRD", "ICOP", "ICRD", "IENG", "ICMT"};
  const std::vector<ChunkEntry> chunks = scan_chunks(f);
  std::vector<unsigned char> d;
  for (const char* id : info_ids) {
    bool found = read_chunk(f, chunks, id, d);
    // The upper-case spelling is accepted for this chunk alone and stored under the lower-case id,
    // so the later lookup needs to know only one.
    if (!found && std::strcmp(id, "ifil") == 0) found = read_chunk(f, chunks, "IFIL", d);
    if (found) h.info.emplace_back(id, std::string(d.begin(), d.end()));
  }
  const std::string* ifil = info_text(h, "ifil");
  // Two 16-bit numbers are read from this text below, so it must hold at least four bytes.
  if (!ifil || ifil->size() < 4) return refuse("it has no version chunk (ifil)");
  const auto* v = reinterpret_cast<const unsigned char*>(ifil->data());
  h.version_major = le16(v);
  h.version_minor = le16(v + 2);
  if (h.version_major != 2)
    return refuse("it is a version " + std::to_string(h.version_major) +
                  " bank (brevio reads SoundFont 2)");
  const std::string* inam = info_text(h, "INAM");
  // Going through c_str cuts the name at its first zero byte, as the stored text keeps the whole
  // chunk including any padding.
  h.name = inam ? std::string(inam->c_str()) : "SoundFont Bank";

  const char* missing = nullptr;
  if (!read_hydra(f, chunks, h, missing))
    return refuse(std::string("its preset data has no complete '") + missing + "' chunk");
  Chunk smpl;
  // A missing smpl chunk is not refused here. It leaves smpl_bytes at 0, and check_structure then
  // refuses any file sample whose end is above 0.
  if (find_chunk(chunks, "smpl", smpl)) {
    bank->smpl_offset = smpl.data;
    bank->smpl_bytes = smpl.size;
  }
  const bool any_rom = std::any_of(h.shdr.begin(), h.shdr.end(),
                                   [](const SampleHeader& s) { return s.rom(); });
  if (any_rom && !info_text(h, "irom"))
    return refuse("it uses ROM samples but names no ROM (irom)");
  const char* failed = nullptr;
  if (!check_structure(h, bank->smpl_bytes, &failed))
    return refuse(std::string("its structure check failed: ") + failed);
  h.default_voice = default_voice();
  return bank;
}

int open_bank(SampleBanks& banks, const char* file, std::string* why, bool temporary) {
  int id = 0;
  while (id < SampleBanks::MAX_OPEN && banks.open[id]) ++id;
  if (id == SampleBanks::MAX_OPEN) {
    if (why) *why = "too many banks are open";
    return -1;
  }
  std::unique_ptr<SoundBank> bank = read_bank_structure(file, why, temporary);
  if (!bank) return -1;
  // The identifier is taken only once the bank has been read and checked, so a failed attempt
  // leaves it free.
  banks.open[id] = std::move(bank);
  return id;
}

// Opens and scans the file again, since the structure pass keeps no file open. On failure bytes
// and point_count stay unchanged, but points may have been emptied or partly filled, so the caller
// must not use the bank then.
bool load_bank_samples(SoundBank& bank, uint64_t& bytes) {
  BankFile f(bank.file.c_str(), bank.temporary);
  if (!f.ok()) return false;
  Chunk smpl;
  if (!find_chunk(scan_chunks(f), "smpl", smpl)) return false;
  const uint64_t count = smpl.size / 2;
  // Read in pieces and put into host order as read: every page of the
  // data is written once.
  std::vector<int16_t>& points = bank.points;
  points.clear();
  try {
    // Room for the pad is reserved along with the points, so neither the loop nor the final insert
    // has to move the data to a larger block.
    points.reserve(count + SAMPLE_PAD);
  } catch (const std::bad_alloc&) {
    return false;
  }
  unsigned char piece[1 << 16];
  for (uint64_t done = 0; done < count;) {
    // A piece holds 32768 points. A bank of 100000 points is read as three full pieces and a last
    // one of 1696.
    const uint64_t n = std::min<uint64_t>(count - done, sizeof piece / 2);
    if (!f.read(smpl.data + 2 * done, piece, 2 * n)) return false;
    for (uint64_t i = 0; i < n; ++i)
      points.push_back(static_cast<int16_t>(le16(&piece[2 * i])));
    done += n;
  }
  points.insert(points.end(), SAMPLE_PAD, int16_t{0});
  bank.point_count = count;
  bytes = 2 * count;
  return true;
}

SampleBanks& sample_banks(RunState& rs) {
  if (!rs.sample_banks) {
    // The deleter is a plain function supplied here, where SampleBanks is a complete type, so the
    // pointer in the run state can be destroyed by code that knows only the type's name.
    rs.sample_banks = std::unique_ptr<SampleBanks, void (*)(SampleBanks*)>(
        new SampleBanks, [](SampleBanks* b) { delete b; });
  }
  return *rs.sample_banks;
}

void load_sound_bank(RunState* rs, const char* file, int slot, bool temporary) {
  SampleBanks& banks = sample_banks(*rs);
  std::string why;
  const int id = open_bank(banks, file, &why, temporary);
  // The code below indexes the table with id and uses the bank, so it depends on this call not
  // returning.
  if (id < 0) runtime_errorf("ERROR: SF Bank did not load correctly: '%s': %s.", file, why.c_str());
  rs->console.print("SF Bank %d loaded. Reading samples.\n", slot);
  uint64_t bytes = 0;
  SoundBank& bank = *banks.open[id];
  if (!load_bank_samples(bank, bytes))
    runtime_errorf("ERROR: Not able to load SF Bank Samples from '%s'.", file);
  // The slot borrows the bank, which the open table owns. The slot number is used as an index
  // without a test, so the caller must pass 0 or 1.
  banks.slots[slot] = {id, &bank, bytes};
  rs->console.print("SF Bank %d Samples now loaded into system memory. (%lu bytes)\n", slot,
                    static_cast<unsigned long>(bytes));
}

// ---- Preset lookup -------------------------------------------------------------

namespace {

// The search for one note: walk_preset goes through the preset's zones and calls walk_instrument
// for each instrument named, which calls complete for each sample named. Finished voices are
// appended to out, which must have room for four; both walks stop once it is full. pair_stereo has
// to run after the walk, when all voices are known.
struct Lookup {
  const Hydra& h;
  int key, velocity;
  VoiceRecord* out;
  int count = 0;

  bool full() const { return count == 4; }

  // Completes the voice in `slot` with sample header `id` and the preset
  // zone's values.
  void complete(VoiceRecord& slot, int id, const VoiceRecord& preset) {
    const SampleHeader& s = h.shdr[static_cast<std::size_t>(id)];
    VoiceRecord v = slot;
    // The top bit marks a ROM sample and says nothing about the channel, so it is masked off
    // before the comparisons. Type 0x8002 is handled as 2, a right-hand sample.
    const int type = s.type & 0x7FFF;
    int32_t& modes = v.gen[GEN_SAMPLE_MODES];
    if (type == 0 || type == 1) {
      modes &= ~(STEREO_MARK | STEREO_RIGHT_MARK);
    } else {
      v.link = s.link;
      modes |= STEREO_MARK;
      if (type == 2) modes |= STEREO_RIGHT_MARK;
    }
    const int32_t* g = v.gen;
    // Coarse offsets count in steps of 32768 points. A header start of 1000 with an offset of 50
    // and a coarse offset of 2 gives 1000 + 50 + 65536 = 66586. These sums must come before the
    // preset's amounts are added to gen[], otherwise the preset's fine offsets would be counted
    // twice.
    v.start = int64_t{s.start} + g[GEN_START_OFFSET] + int64_t{g[GEN_START_COARSE]} * 32768;
    v.end = int64_t{s.end} + g[GEN_END_OFFSET] + int64_t{g[GEN_END_COARSE]} * 32768;
    v.loop_start = int64_t{s.loop_start} + g[GEN_LOOP_START_OFFSET] +
                   int64_t{g[GEN_LOOP_START_COARSE]} * 32768;
    v.loop_end = int64_t{s.loop_end} + g[GEN_LOOP_END_OFFSET] +
                 int64_t{g[GEN_LOOP_END_COARSE]} * 32768;
    v.sample = id;
    v.sample_rate = s.rate;
    v.rom = s.rom();
    const int32_t root = g[GEN_ROOT_KEY];
    // An override from 0 to 127 wins, then the header's key if it is in that range, then 60. With
    // no override, a header key of 255 gives 60.
    v.root_key = root >= 0 && root <= 127 ? root : s.key <= 127 ? s.key : 60;
    v.pitch_correction = s.correction;
    // The preset level adds to every generator; its fine offsets move the
    // positions as they would the offset fields.
    for (int k = 0; k < GENERATOR_COUNT; ++k) v.gen[k] += preset.gen[k];
    v.start += preset.gen[GEN_START_OFFSET];
    v.end += preset.gen[GEN_END_OFFSET];
    v.loop_start += preset.gen[GEN_LOOP_START_OFFSET];
    v.loop_end += preset.gen[GEN_LOOP_END_OFFSET];
    // The instrument's coarse offsets are already in the positions, so they are cleared, together
    // with anything the preset added to them, to keep them from being applied again. The root key
    // is reset below for a like reason: its result is in root_key.
    for (int k : {GEN_START_COARSE, GEN_END_COARSE, GEN_LOOP_START_COARSE, GEN_LOOP_END_COARSE})
      v.gen[k] = 0;
    v.gen[GEN_ROOT_KEY] = -1;
    out[count++] = v;
  }

  void walk_instrument(int index, const VoiceRecord& preset) {
    const auto i = static_cast<std::size_t>(index);
    VoiceRecord global = h.default_voice;
    global.gen[GEN_KEYNUM] = key;
    global.gen[GEN_VELOCITY] = velocity;
    for (std::size_t b = h.inst[i].bag; b < h.inst[i + 1].bag; ++b) {
      // Every zone starts from the instrument's global values and the note.
      VoiceRecord slot = global;
      slot.gen[GEN_KEYNUM] = key;
      slot.gen[GEN_VELOCITY] = velocity;
      bool has_sample = false, skipped = false;
      // The range ends where the next bag begins. A range that excludes the note sets skipped,
      // which ends the zone at once, so its remaining generators are not read.
      for (std::size_t g = h.ibag[b].generator; g < h.ibag[b + 1].generator && !skipped; ++g) {
        const GenRecord& r = h.igen[g];
        switch (r.oper) {
          case GEN_KEY_RANGE:
            // An amount of 0x3C24 has low byte 36 and high byte 60 and lets keys 36 to 60 through,
            // both ends included. The key compared is the slot's, so a key number set earlier in
            // the same zone takes the place of the played one.
            skipped = slot.key() < r.low() || slot.key() > r.high();
            break;
          case GEN_VEL_RANGE:
            skipped = slot.velocity() < r.low() || slot.velocity() > r.high();
            break;
          case GEN_SAMPLE_ID:
            has_sample = true;
            complete(slot, static_cast<uint16_t>(r.amount), preset);
            if (full()) return;
            // A sample closes the values gathered for it. Generators after it start again from the
            // global values, so they reach a voice only if the same zone names another sample.
            slot = global;
            slot.gen[GEN_KEYNUM] = key;
            slot.gen[GEN_VELOCITY] = velocity;
            break;
          default:
            slot.gen[r.oper] = r.amount;
            break;
        }
      }
      // A zone that names no sample supplies the starting values of the zones after it. A skipped
      // zone must not do so, as it was read only in part and does not apply to this note.
      if (!has_sample && !skipped) global = slot;
    }
  }

  void walk_preset(std::size_t p) {
    VoiceRecord global;  // all zeros
    for (std::size_t b = h.phdr[p].bag; b < h.phdr[p + 1].bag; ++b) {
      VoiceRecord zone = global;
      bool has_instrument = false, skipped = false;
      for (std::size_t g = h.pbag[b].generator; g < h.pbag[b + 1].generator && !skipped; ++g) {
        const GenRecord& r = h.pgen[g];
        switch (r.oper) {
          // Preset amounts are added to the voice in complete, so a key or velocity stored here
          // would be summed with the note's own. Ignoring them keeps both entries at 0 in the
          // preset's values.
          case GEN_KEYNUM:
          case GEN_VELOCITY:
            break;
          case GEN_KEY_RANGE:
            skipped = key < r.low() || key > r.high();
            break;
          case GEN_VEL_RANGE:
            skipped = velocity < r.low() || velocity > r.high();
            break;
          case GEN_INSTRUMENT:
            has_instrument = true;
            // The zone is passed as gathered so far, so only generators placed before the
            // instrument affect its voices. Unlike the slot in walk_instrument it is not reset
            // afterwards, and a second instrument in the zone inherits the same values.
            walk_instrument(static_cast<uint16_t>(r.amount), zone);
            if (full()) return;
            break;
          default:
            zone.gen[r.oper] = r.amount;
            break;
        }
      }
      if (!has_instrument && !skipped) global = zone;
    }
  }

  // Each stereo voice is paired with a voice of the note playing its linked
  // sample; without one it plays as a mono voice.  (Pairing does not change
  // the sound: every voice plays by itself.)
  void pair_stereo() {
    bool paired[4] = {};
    for (int i = 0; i < count; ++i) {
      VoiceRecord& v = out[i];
      if (!(v.gen[GEN_SAMPLE_MODES] & STEREO_MARK) || paired[i]) continue;
      int found = -1;
      // Until now link has held a sample header index; from here on it holds a voice index. If
      // voice 0 plays sample 7 linked to 8 and voice 1 plays sample 8, their links become 1 and 0.
      // The paired flags keep a voice from being matched twice and its new link from being read as
      // a sample index.
      for (int j = 0; j < count && found < 0; ++j)
        if (j != i && !paired[j] && out[j].sample == v.link) found = j;
      if (found < 0) {
        v.gen[GEN_SAMPLE_MODES] &= ~(STEREO_MARK | STEREO_RIGHT_MARK);
        v.link = 0;
      } else {
        paired[i] = paired[found] = true;
        v.link = found;
        out[found].link = i;
      }
    }
  }
};

}  // namespace

bool has_preset(const SoundBank& bank, int bank_number, int preset) {
  const Hydra& h = bank.hydra;
  // The terminal header is left out, so its contents cannot match. The bank number must agree in
  // full, while presets are compared by their low byte: 256 matches 0.
  for (std::size_t p = 0; p + 1 < h.phdr.size(); ++p)
    if (h.phdr[p].bank == bank_number && (h.phdr[p].preset & 0xFF) == (preset & 0xFF)) return true;
  return false;
}

int find_voices(const SoundBank& bank, int bank_number, int preset, int key, int velocity,
                VoiceRecord out[4]) {
  const Hydra& h = bank.hydra;
  for (std::size_t p = 0; p + 1 < h.phdr.size(); ++p) {
    if (h.phdr[p].bank != bank_number || (h.phdr[p].preset & 0xFF) != (preset & 0xFF)) continue;
    Lookup lookup{h, key, velocity, out};
    lookup.walk_preset(p);
    lookup.pair_stereo();
    // Only the first matching header is used, even if its zones give no voice and a later header
    // has the same numbers. Records in out from the returned count onwards are left as they were.
    return lookup.count;
  }
  return 0;
}
