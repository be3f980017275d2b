// The stream elements: get mirrors put for each of them, their bit layouts,
// the stream's header rules, and chunks that run past the end of the file.
#include "stream/elements.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stream/bitstream.h"
#include "stream/token_table.h"
#include "support/run_brevio.h"
#include "support/stream_builder.h"

namespace {

using namespace streamtest;

// Bytes of whatever `put` writes.
template <typename Fn>
std::string put_bytes(Fn put) {
  std::FILE* f = std::tmpfile();
  {
    Bitstream bs(fileno(f), Bitstream::Mode::write);
    put(bs);
  }
  std::string out;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(f);
  return out;
}

// A reading stream over bytes (through a file of this test's own).
struct ReadBytes {
  explicit ReadBytes(const std::string& bytes) : f(std::tmpfile()) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    std::rewind(f);
    bs = std::make_unique<Bitstream>(fileno(f), Bitstream::Mode::read);
  }
  ~ReadBytes() {
    bs.reset();
    std::fclose(f);
  }
  std::FILE* f;
  std::unique_ptr<Bitstream> bs;
};

std::vector<stream_chunk> read_chunks(const std::string& bytes) {
  ReadBytes in(bytes);
  SA_streaminfo info;
  info.get(*in.bs);
  return info.chunks;
}

// A stream with every kind of chunk and every element filled in.
std::vector<stream_chunk> every_element() {
  sa_symtable names = symtable_of({"tone", "amp", "t", "lbl", "", "fifteen_chars_x"});
  names.names[4].name = std::string("\0\xFF", 2);  // any bytes

  orc_file orc;
  orc.tokens = {tok_code(*token_code("instr")), tok_symbol(0),  tok_integer(-3),
                tok_integer(INT32_MIN),         tok_number(0.1f), tok_number(-1e-30f),
                tok_string(""),                 tok_string(std::string(255, 'z')),
                tok_code(TOKEN_END),            tok_code(20),   tok_code(0xFE)};

  score_file score;
  score.lines = {instr_line(0.5f, 0, 1.25f, {440, 0.5f}), instr_line(1, 0, -1),
                 control_line(2, 1, 0.25f), table_line(3, 2, 121, {2048, 1, 0.5f}),
                 tempo_line(4, 120), end_line(5)};
  score.lines[1].inst.has_label = true;
  score.lines[1].inst.label = 3;
  score.lines[2].control.has_label = true;
  score.lines[2].control.label = 3;
  score.lines[3].table.has_sample = true;
  score.lines[3].table.sample_sym = 9;
  score.lines.push_back(end_line(6));
  score.lines.back().end.unused = 1;
  for (int type = 5; type <= 7; ++type) {
    score.lines.push_back(tempo_line(7, 0));
    score.lines.back().type = type;
    score.lines.back().tempo = {};
  }
  std::vector<float> args(300, 0.75f);  // more than 255: a 16-bit count
  score.lines.push_back(table_line(8, 2, 112, args));

  stream_chunk plain = sample_chunk(9, {0, 1, -1, 32767, -32768});
  stream_chunk full = float_sample_chunk(10, {0.5f, -2.0f, 1e-7f}, 131071);
  full.samp.has_loop = true;
  full.samp.loopstart = 1;
  full.samp.loopend = 0xFFFFFF;
  full.samp.has_base = true;
  full.samp.basecps = 261.5f;

  stream_chunk reserved;
  reserved.type = 7;
  return {symtable_chunk(names), orc_chunk(orc), score_chunk(score),
          midi_chunk({'M', 'T', 'h', 'd', 0, 0xFF}), plain, full,
          bank_chunk({'R', 'I', 'F', 'F', 0}), reserved};
}

TEST(StreamElements, GetMirrorsPut) {
  const std::vector<stream_chunk> chunks = every_element();
  const std::string bytes = stream_bytes(chunks);
  const std::vector<stream_chunk> back = read_chunks(bytes);
  ASSERT_EQ(back.size(), chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) EXPECT_TRUE(back[i] == chunks[i]) << "chunk " << i;
  // And the handler form sees the same chunks in order.
  ReadBytes in(bytes);
  SA_streaminfo info;
  std::vector<stream_chunk> seen;
  info.get(*in.bs, [&](stream_chunk&& c) { seen.push_back(std::move(c)); });
  EXPECT_TRUE(seen == chunks);
  EXPECT_TRUE(info.chunks.empty());
}

TEST(StreamElements, BitLayouts) {
  struct Case {
    const char* name;
    std::function<void(Bitstream&)> put;
    const char* bits;
  } cases[] = {
      {"sym_name", [](Bitstream& bs) { sym_name{"ab"}.put(bs); }, "0010 01100001 01100010"},
      {"symbol token", [](Bitstream& bs) { tok_symbol(3).put(bs); },
       "11110000 0000000000000011"},
      {"integer token", [](Bitstream& bs) { tok_integer(-3).put(bs); },
       "11110001 11111111111111111111111111111101"},
      {"number token", [](Bitstream& bs) { tok_number(1.0f).put(bs); },
       "11110010 00111111100000000000000000000000"},
      {"string token", [](Bitstream& bs) { tok_string("a").put(bs); },
       "11110011 00000001 01100001"},
      {"keyword token", [](Bitstream& bs) { tok_code(10).put(bs); }, "00001010"},
      {"end line: one bit after the type",
       [](Bitstream& bs) {
         score_line l = end_line(0);
         l.end.unused = 1;
         l.put(bs);
         bs.put_bits(1, 1);
       },
       "00000000000000000000000000000000 100 1 1"},
      {"type 5 carries nothing",
       [](Bitstream& bs) {
         score_line l = end_line(0);
         l.type = 5;
         l.put(bs);
         bs.put_bits(1, 1);
       },
       "00000000000000000000000000000000 101 1"},
      {"labelled control",
       [](Bitstream& bs) {
         score_line l = control_line(0, 2, 0);
         l.control.has_label = true;
         l.control.label = 1;
         l.put(bs);
       },
       "00000000000000000000000000000000 001 1 0000000000000001 0000000000000010 "
       "00000000000000000000000000000000"},
      {"midi", [](Bitstream& bs) { midi_chunk({0xAB}).put(bs); },
       "00000000000000000001 10101011"},
      // The 16-bit data starts at the next multiple of 8 bits from the start of
      // the stream: 3 bits before the sample here, 16+24+1+1+1+1 = 44 of the
      // sample's fields, then 1 padding bit.
      {"sample data aligned from the stream start",
       [](Bitstream& bs) {
         bs.put_bits(5, 3);
         sample_chunk(1, {-2}).put(bs);
       },
       "101 0000000000000001 000000000000000000000001 0 0 0 0 0 1111111111111110"},
      {"sample rate and loop",
       [](Bitstream& bs) {
         stream_chunk c = sample_chunk(0, {}, 44100);
         c.samp.has_loop = true;
         c.samp.loopstart = 2;
         c.samp.loopend = 3;
         c.put(bs);
       },
       "0000000000000000 000000000000000000000000 1 01010110001000100 1 "
       "000000000000000000000010 000000000000000000000011 0 0 000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(put_bytes(c.put), bits_to_bytes(c.bits)) << c.name;
    // Reading the same bits back gives the same element.
    if (std::string(c.name).find("token") != std::string::npos) {
      ReadBytes in(bits_to_bytes(c.bits));
      orch_token t;
      t.get(*in.bs);
      EXPECT_EQ(put_bytes([&](Bitstream& bs) { t.put(bs); }), bits_to_bytes(c.bits)) << c.name;
    }
  }
}

TEST(StreamElements, StreamHeader) {
  // The smallest complete stream: magic, more_data, an empty chunk of type 6,
  // more_data 0.
  std::vector<stream_chunk> chunks = read_chunks(bits_to_bytes("0000000000 1 110 0"));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].type, 6);
  // Types 6 and 7 carry nothing: the next bit is more_data.
  chunks = read_chunks(bits_to_bytes("0000000000 1 111 1 110 1 111 0 1111"));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].type, 7);
  // An empty stream description writes that smallest stream.
  EXPECT_EQ(stream_bytes({}), bits_to_bytes("0000000000 1 110 0"));

  struct Bad {
    const char* bits;
    const char* field;
  } bad[] = {
      {"0000000001 1 110 0", "SA_magicnum"},
      {"1000000000 1 110 0", "SA_magicnum"},
      {"0000000000 0 110 0", "more_data"},
      {"", "more_data"},  // an empty file reads as zero bits
  };
  for (const Bad& b : bad) {
    ReadBytes in(bits_to_bytes(b.bits));
    SA_streaminfo info;
    try {
      info.get(*in.bs);
      ADD_FAILURE() << b.bits << " was accepted";
    } catch (const ConstMismatch& e) {
      EXPECT_STREQ(e.field, b.field) << b.bits;
    }
  }
}

// The chunk's bits after the 14 of magic number, more_data and type.
uint64_t chunk_bits(const stream_chunk& c) {
  std::FILE* f = std::tmpfile();
  Bitstream bs(fileno(f), Bitstream::Mode::write);
  bs.put_bits(0, 14);
  c.put(bs);
  uint64_t n = bs.bits_done() - 14;
  bs.flush();
  std::fclose(f);
  return n;
}

TEST(StreamElements, AChunkCutShortIsRefusedWhole) {
  // Each kind of chunk, cut at every byte: a cut inside the chunk's bits is
  // refused before the handler sees the chunk; a cut after them (the final
  // more_data missing) reads as a complete stream.
  for (const stream_chunk& chunk : every_element()) {
    if (chunk.type >= 6) continue;
    const std::string bytes = stream_bytes({chunk});
    const uint64_t needed = (14 + chunk_bits(chunk) + 7) / 8;
    for (size_t length = 2; length <= bytes.size(); ++length) {
      ReadBytes in(bytes.substr(0, length));
      SA_streaminfo info;
      bool handled = false;
      try {
        info.get(*in.bs, [&](stream_chunk&&) { handled = true; });
        EXPECT_GE(length, needed) << chunk_name(chunk.type) << " cut to " << length;
      } catch (const ChunkTruncated& e) {
        EXPECT_LT(length, needed) << chunk_name(chunk.type) << " cut to " << length;
        EXPECT_STREQ(e.chunk, chunk_name(chunk.type));
        EXPECT_FALSE(handled);
      }
    }
  }
}

TEST(StreamElements, CountsBeyondTheFileAreRefusedBeforeStorage) {
  // Counts at the top of their fields in a file of a few bytes.
  struct Case {
    const char* bits;
    const char* chunk;
  } cases[] = {
      {"0000000000 1 000 1111111111111111", "orc_file"},
      {"0000000000 1 001 11111111111111111111", "score_file"},
      {"0000000000 1 010 11111111111111111111", "midi_file"},
      {"0000000000 1 011 0000000000000000 111111111111111111111111 0 0 0 1", "sample"},
      {"0000000000 1 100 111111111111111111111111", "soundfont"},
      {"0000000000 1 101 1111111111111111", "sa_symtable"},
      // A score line whose p-field count runs past the end.
      {"0000000000 1 001 00000000000000000001 00000000000000000000000000000000 000 0 "
       "0000000000000000 00000000000000000000000000000000 11111111",
       "score_file"},
  };
  for (const Case& c : cases) {
    ReadBytes in(bits_to_bytes(c.bits));
    SA_streaminfo info;
    try {
      info.get(*in.bs);
      ADD_FAILURE() << c.chunk << " was accepted";
    } catch (const ChunkTruncated& e) {
      EXPECT_STREQ(e.chunk, c.chunk);
    }
  }
}

TEST(StreamElements, ASampleThatEndsAtAByteNeedsNoFinalMoreData) {
  // 14 + 44 bits of sample fields, aligned to 64, then 16-bit samples: the
  // chunk ends on a byte, and the file ends with it.
  const std::string bytes = stream_bytes({sample_chunk(4, {1, 2, 3})});
  ASSERT_EQ(bytes.size(), 8u + 6u + 1u);
  std::vector<stream_chunk> chunks = read_chunks(bytes.substr(0, 14));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samp.int_data, (std::vector<int16_t>{1, 2, 3}));
}

TEST(TokenTable, EveryCodeHasOneText) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "aopcode"},   {20, "outchannels"}, {21, "output"},  {36, "channel"},
      {37, "preset"},   {51, "outchan"},     {57, "input"},   {66, "maxFront"},
      {67, "maxBack"},  {100, ";"},          {103, "!"},      {110, "gettune"},
      {111, "settune"}, {124, "buzz"},       {181, "buzz"},   {180, "pluck"},
      {182, "fof"},     {223, "reverb"},     {38, ""},        {47, ""},
      {68, ""},         {79, ""},            {104, ""},       {109, ""},
      {127, ""},        {159, ""},           {175, ""},       {224, ""},
      {239, ""},        {TOKEN_SYMBOL, ""},  {0xF4, ""},      {0xFE, ""},
      {TOKEN_END, ""},  {-1, ""},            {256, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(token_text(c.code), c.text) << c.code;

  int with_text = 0;
  for (int code = 0; code < 256; ++code) {
    std::string_view text = token_text(code);
    if (text.empty()) continue;
    ++with_text;
    // Every text leads back to its code (buzz by its kind).
    EXPECT_EQ(token_code(text, code >= 112 && code <= 126), code) << text;
  }
  EXPECT_EQ(with_text, 193);
  EXPECT_EQ(token_code("buzz"), 181);
  EXPECT_EQ(token_code("buzz", true), 124);
  EXPECT_EQ(token_code("harm", true), 121);
  EXPECT_EQ(token_code("oscil", true), 169);
  EXPECT_EQ(token_code("nothing"), std::nullopt);
  EXPECT_TRUE(is_saol_keyword("outchannels"));
  EXPECT_TRUE(is_saol_keyword("table"));
  EXPECT_FALSE(is_saol_keyword("outchan"));
  EXPECT_FALSE(is_saol_keyword("oscil"));
}

}  // namespace
