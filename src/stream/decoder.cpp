/*
 * Turns one stream file into separate temporary files: orchestra text, score text, MIDI, bank and
 * an AIFF file per sample symbol. Reading comes first: a callback collects the chunks in memory,
 * and files are written only after the whole stream has been read. DecoderState links the two
 * halves, carrying the symbol table and the sample symbols to the text writers. Failures are
 * thrown, and decode_stream() turns the three exception types it catches into a message in its
 * result.
 */
#include "stream/decoder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "soundfile/aiff.h"
#include "soundfile/temp_files.h"
#include "stream/bitstream.h"

namespace {

constexpr long kBlockFrames = 1024;
constexpr long kDefaultSampleRate = 44100;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes bytes to a temporary file, replacing what it held; false when any
// of it could not be written.
bool write_temp(const std::string& path, const char* mode, const void* data, size_t size) {
  std::FILE* f = fopen_temp(path, mode);
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose() stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may leave the process only here, so a full disk can first show up at
  // this point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Scales by 32767 and cuts toward zero, so 0.5 gives 16383.5 and then 16383. Values beyond full
// scale, infinities included, are held at 32767 or -32767; -32768 is never produced. NaN must be
// sorted out first, since it would pass both range checks and its conversion to an integer is
// undefined.
int16_t float_sample_value(float x) {
  if (std::isnan(x)) return 0;
  // Exact in double: 24 bits of mantissa times 15 bits.
  const double v = std::trunc(static_cast<double>(x) * 32767.0);
  if (v > 32767.0) return 32767;
  if (v < -32767.0) return -32767;
  return static_cast<int16_t>(v);
}

void write_orchestra_text(const std::string& path, const orc_file& orc,
                          const DecoderState& state) {
  const std::string text = orchestra_text(orc, state);
  if (!write_temp(path, "w", text.data(), text.size()))
    throw StreamFatal{"Couldn't write temporary orc file."};
}

void write_score_text(const std::string& path, const score_file& score,
                      const DecoderState& state) {
  const std::string text = score_text(score, state);
  if (!write_temp(path, "w", text.data(), text.size()))
    throw StreamFatal{"Couldn't write temporary score file."};
}

void write_midi_file(const std::string& path, const midi_file& midi) {
  if (!write_temp(path, "wb", midi.data.data(), midi.data.size()))
    throw StreamFatal{"Couldn't write temporary MIDI file."};
}

void write_bank_file(const std::string& path, const soundfont& bank) {
  if (!write_temp(path, "wb", bank.data.data(), bank.data.size()))
    throw StreamFatal{"Couldn't write temporary bank file."};
}

void write_sample_file(const std::string& dir, const sample& samp, DecoderState& state) {
  state.sample_symbols.insert(samp.sample_name);
  const std::string path =
      temp_file_name(dir, ("samp_" + std::to_string(samp.sample_name) + ".aif").c_str());
  const StreamFatal failed{"Couldn't write temporary sample file."};

  auto aiff = aiff_new();
  // Name and value pairs, so the 8 passed below counts array elements, not parameters. With one
  // channel, a frame is a single sample, which the block loop relies on.
  const long params[] = {AIFF_RATE,     samp.has_srate ? static_cast<long>(samp.srate)
                                                       : kDefaultSampleRate,
                         AIFF_CHANNELS, 1,
                         AIFF_BITS,     16,
                         AIFF_FILETYPE, AIFF_TYPE_AIFF};
  aiff_set_params(aiff.get(), params, 8);
  if (aiff_open_write_temp(aiff.get(), path.c_str(), -1) != AIFF_OK) throw failed;

  const long count = static_cast<long>(samp.count());
  int16_t block[kBlockFrames];
  long written = 0;
  while (written < count) {
    // A sample of 2500 values goes out in blocks of 1024, 1024 and 452.
    const long n = std::min(kBlockFrames, count - written);
    for (long i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>(written + i);
      block[i] = samp.float_sample ? float_sample_value(samp.float_data[at]) : samp.int_data[at];
    }
    if (aiff_write_frames(aiff.get(), block, n) != n) {
      aiff_close(aiff.get());
      throw failed;
    }
    written += n;
  }
  if (!aiff_close(aiff.get())) throw failed;
  state.console.print("Wrote %ld samples to '%s'.\n", written, path.c_str());
}

StreamDecoded decode_stream(const StreamFiles& files) {
  StreamDecoded result;
  try {
    Bitstream bs(files.stream, Bitstream::Mode::read);
    if (!bs.is_open())
      throw StreamFatal{"Fatal: couldn't open stream file '" + files.stream + "' (" +
                            std::strerror(errno) + ").",
                        true};
    DecoderState state;
    state.stream_file = files.stream;
    state.console = files.console;
    // Of each kind only the last chunk is kept (of samples, the last of
    // each symbol): every file is written once, after the whole stream.
    std::optional<orc_file> orc;
    std::optional<score_file> score;
    std::optional<midi_file> midi;
    std::optional<soundfont> bank;
    std::map<sa_symbol, sample> samples;
    std::vector<sa_symbol> sample_order;  // as the symbols first appear
    SA_streaminfo info;
    info.get(bs, [&](stream_chunk&& chunk) {
      switch (chunk.type) {
        case CHUNK_ORC: orc = std::move(chunk.orc); break;
        case CHUNK_SCORE: score = std::move(chunk.score); break;
        case CHUNK_MIDI: midi = std::move(chunk.midi); break;
        case CHUNK_SAMPLE: {
          // Symbols arriving as 5, 3, 5 give the order 5, 3, with the later data kept under 5. The
          // name is read before chunk.samp is moved from.
          auto [at, fresh] = samples.try_emplace(chunk.samp.sample_name);
          if (fresh) sample_order.push_back(chunk.samp.sample_name);
          at->second = std::move(chunk.samp);
          break;
        }
        case CHUNK_SOUNDFONT: bank = std::move(chunk.sbf); break;
        case CHUNK_SYMTABLE:
          state.symtable = std::move(chunk.symtable);
          state.has_symtable = true;
          break;
        default: break;
      }
    });
    // Checked before anything is written, so a stream without an orchestra leaves no output files
    // from this call.
    if (!orc) throw StreamFatal{"Fatal: stream file '" + files.stream + "' has no orchestra."};
    // Samples go before the texts because write_sample_file() enters each symbol in state, which
    // orchestra_text() and score_text() then receive complete.
    for (sa_symbol symbol : sample_order) write_sample_file(files.run_dir, samples[symbol], state);
    if (bank) {
      write_bank_file(files.bank, *bank);
      result.has_bank = true;
    }
    write_orchestra_text(files.orchestra, *orc, state);
    if (score) {
      write_score_text(files.score, *score, state);
      result.has_score = true;
    }
    if (midi) {
      write_midi_file(files.midi, *midi);
      result.has_midi = true;
    }
  } catch (const StreamFatal& e) {
    // Files written before the failure stay, and has_bank or has_score may already be true, so a
    // caller has to look at ok first.
    result.ok = false;
    result.message = e.message;
    result.message_on_stderr = e.on_stderr;
  } catch (const ConstMismatch& e) {
    result.ok = false;
    result.message = std::string("Const value mismatch for '") + e.field + "'";
  } catch (const ChunkTruncated& e) {
    result.ok = false;
    result.message = "Fatal: stream file '" + files.stream + "' ends inside chunk '" + e.chunk + "'.";
  }
  return result;
}
