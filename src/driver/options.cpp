/*
 * Turns the command line into a RunOptions by matching each argument against one ordered table,
 * where the first matching rule decides what is stored and whether the next argument is its value.
 * The options are reset first, which also takes the TEMP directory from the environment, and
 * parsed afterwards, so the command line overrides the environment. A separate scan over the same
 * table tells the driver, before it chooses where messages go, whether the text dump was asked
 * for. Numeric values are checked to their last character before they are stored.
 */
#include "driver/options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// An environment variable's value, or nullptr when it is unset or empty (an
// empty directory would turn "<dir>/temp.sao" into a name at the root).
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Keeps the pointer, not a copy, so the value must outlive the options; it comes from argv, which
// lasts as long as the process. A repeated option replaces the earlier name.
bool set_name(const char*& field, const char* value) {
  field = value;
  return true;
}

// A named function where the other setters are lambdas, because wants_text_dump recognises the
// -text rule by comparing its apply pointer with this address.
bool apply_text_dump(RunOptions& o, const char*, const Console&) {
  o.text_dump = true;
  return true;
}

// One row of the option table.  An argument matches when its first
// prefix_len characters equal the pattern's, or, with prefix_len 0, when it
// equals the pattern as a whole.  apply returns false when the run must stop
// (it has printed why, and set the exit status when that is not 1).
struct OptionRule {
  const char* pattern;
  size_t prefix_len;
  // When true, the argument after the option is consumed as its value; when false, apply is called
  // with a null value and must not read it.
  bool takes_value;
  bool (*apply)(RunOptions& o, const char* value, const Console& console);
};

bool show_usage(RunOptions& o, const char*, const Console& console) {
  console.write(usage_text());
  // Returning false stops the run, and run() then returns this status, so asking for the usage
  // text counts as success.
  o.exit_status = 0;
  return false;
}

bool show_version(RunOptions& o, const char*, const Console& console) {
  console.print("brevio %s\n", BREVIO_VERSION);
  o.exit_status = 0;
  return false;
}

// A whole number 0..limit written with digits alone; false for anything else.
bool parse_count(const char* text, unsigned long long limit, unsigned long long& value) {
  if (!*text) return false;
  value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // Testing after every digit keeps value at or below limit before the next multiplication by
    // ten, so the limits used here cannot overflow 64 bits. With limit 4294967295, "4294967296"
    // stands at 429496729 after nine digits, becomes 4294967296 with the tenth and is refused.
    // Leading zeros are accepted: "007" gives 7.
    if (value > limit) return false;
  }
  return true;
}

// Tested in this order; the first rule that matches decides.  The exact
// spellings -version, --version, -h and --help come before the prefixes
// that would otherwise take them (-v...: verbose); -help... keeps its
// prefix, so -helpme still asks for the usage text.
const OptionRule option_rules[] = {
    {"-version", 0, false, show_version},
    {"--version", 0, false, show_version},
    {"-h", 0, false, show_usage},
    {"--help", 0, false, show_usage},
    {"-bit", 4, true, [](RunOptions& o, const char* v, const Console&) { return set_name(o.stream_file, v); }},
    {"-v", 2, false,
     [](RunOptions& o, const char*, const Console&) {
       o.verbose = true;
       return true;
     }},
    {"-temp", 0, true,
     [](RunOptions& o, const char* v, const Console&) {
       // Replaces the directory that reset_options may have taken from TEMP.
       o.temp_dir = v;
       return true;
     }},
    {"-sc", 3, true, [](RunOptions& o, const char* v, const Console&) { return set_name(o.score_file, v); }},
    {"-or", 3, true, [](RunOptions& o, const char* v, const Console&) { return set_name(o.orchestra_file, v); }},
    {"-out", 4, true, [](RunOptions& o, const char* v, const Console&) { return set_name(o.output_name, v); }},
    {"-midi", 0, true, [](RunOptions& o, const char* v, const Console&) { return set_name(o.midi_file, v); }},
    {"-in", 3, true,
     [](RunOptions& o, const char* v, const Console& console) {
       // Checked before anything is appended, so a refused file leaves the lists and the count as
       // they were.
       if (o.input_count >= MAX_INPUT_FILES) {
         console.print("Too many input files: '%s' would be number %d, the limit is %d.\n", v,
                       o.input_count + 1, MAX_INPUT_FILES);
         return false;
       }
       o.input_files.emplace_back(v);
       // The name, the start time and the count grow together: the driver walks both lists with
       // one index below input_count. Every file given here starts at time 0.
       o.input_start_times.push_back(0.0);
       ++o.input_count;
       return true;
     }},
    {"-help", 5, false, show_usage},
    {"-text", 5, false, apply_text_dump},
    {"-sbank0", 0, true, [](RunOptions& o, const char* v, const Console&) { return set_name(o.bank0_file, v); }},
    {"-sbank1", 0, true, [](RunOptions& o, const char* v, const Console&) { return set_name(o.bank1_file, v); }},
    {"-iq", 0, true,
     [](RunOptions& o, const char* v, const Console& console) {
       unsigned long long q;
       if (!parse_count(v, INT_MAX, q)) {
         console.print("Bad value for -iq: '%s' (a whole number, 0 or more).\n", v);
         return false;
       }
       // The limit of INT_MAX passed to parse_count means the cast cannot change the value.
       o.interpolation_quality = static_cast<int>(q);
       return true;
     }},
    {"-seed", 0, true,
     [](RunOptions& o, const char* v, const Console& console) {
       unsigned long long seed;
       if (!parse_count(v, UINT32_MAX, seed)) {
         console.print("Bad value for -seed: '%s' (a whole number from 0 to %u).\n", v,
                       UINT32_MAX);
         return false;
       }
       o.seed = static_cast<uint32_t>(seed);
       // Records that a seed was given, since 0 is itself a valid seed: with "-seed 0" the driver
       // uses 0, and without the option it uses the clock.
       o.seed_given = true;
       return true;
     }},
    {"-southpark", 0, false,
     [](RunOptions& o, const char*, const Console&) {
       // Has an effect only together with -segfault, because the driver passes this flag on only
       // when it installs the abort hook.
       o.extra_fault_line = true;
       return true;
     }},
    {"-segfault", 0, false,
     [](RunOptions& o, const char*, const Console&) {
       o.fault_on_error = true;
       return true;
     }},
    {"-prog", 5, false,
     [](RunOptions& o, const char*, const Console&) {
       o.progress = true;
       return true;
     }},
    {"-keeptemp", 0, false,
     [](RunOptions& o, const char*, const Console&) {
       o.keep_temp = true;
       return true;
     }},
    {"-timelimit", 0, true,
     [](RunOptions& o, const char* v, const Console& console) {
       // The type of the field picks the overload: time_limit is a double, so fractions such as
       // "2.5" are accepted, while loop_limit below takes whole numbers only.
       if (parse_limit(v, o.time_limit)) return true;
       console.print("Time limit must be a number of seconds, 0 for none: '%s'.\n", v);
       return false;
     }},
    {"-looplimit", 0, true,
     [](RunOptions& o, const char* v, const Console& console) {
       if (parse_limit(v, o.loop_limit)) return true;
       console.print("Loop limit must be a whole number, 0 for none: '%s'.\n", v);
       return false;
     }},
};

bool rule_matches(const OptionRule& rule, const char* arg) {
  if (rule.prefix_len == 0) return std::strcmp(arg, rule.pattern) == 0;
  // With "-bit" and length 4, both "-bits" and "-bitstream" match, but "-bi" does not, since the
  // comparison meets its terminator first.
  return std::strncmp(arg, rule.pattern, rule.prefix_len) == 0;
}

// The first rule the argument matches, or nullptr.
const OptionRule* find_rule(const char* arg) {
  // The order of the table matters here: "-version" matches its exact rule before the
  // two-character "-v" prefix is tried, while "-verbose" falls through to that prefix.
  for (const OptionRule& r : option_rules)
    if (rule_matches(r, arg)) return &r;
  return nullptr;
}

}  // namespace

// Must run before parse_options, since the assignment discards everything set so far. When TEMP is
// unset or empty, temp_dir keeps the default of a fresh RunOptions.
void reset_options(RunOptions& options) {
  options = RunOptions{};
  if (const char* temp = env_value("TEMP")) options.temp_dir = temp;
}

std::string usage_text() {
  const char* dir = env_value("TEMP");
  if (!dir) dir = env_value("TMP");
  if (!dir) dir = "./.";
  std::string text =
      "Usage: brevio -orc [orcfile] [options]\n"
      "          -or-\n"
      "       brevio -bitstream [bitfile] [options]\n"
      "\n"
      "Options:\n"
      "   -sco            : score file in SASL format\n"
      "   -midi           : format 0/1 MIDI file\n"
      "   -sbank0         : SA sample bank file #0 \n"
      "   -sbank1         : SA sample bank file #1 \n"
      "   -text           : dump text sample values to stdout.                    \n"
      "   -temp           : directory for temp files for bitstream processing.\n"
      "                     [ default: ";
  text += dir;
  text +=
      "] \n"
      "   -keeptemp       : keep the run's temporary files and print where they are.\n"
      "   -in [fn]        : input sound file (AIFF, AIFF-C or RIFF WAVE).\n"
      "   -out [file]     : write output as AIFF file (.aif, .aiff, .aifc, no extension).\n"
      "   -out [file].wav : write output as RIFF WAVE file.\n"
      "   -out dart       : play output live through ALSA, no file generated.\n"
      "   -verbose        : dump out orch info and de-macroized orchestra.\n"
      "   -iq             : interpolation quality [3].\n"
      "   -seed [n]       : seed of the random opcodes [the clock].\n"
      "   -timelimit [s]  : without -out or -text, stop after s seconds of sound [86400].\n"
      "   -looplimit [n]  : stop a while loop after n passes in one run of it [10000000].\n"
      "   -progress       : display progress bar instead of dots.\n"
      "   -version        : print the version and exit.\n"
      "   -help           : print this text and exit.\n"
      "\n"
      "At least one of -sco, -midi, -bitstream must be specified.\n"
      "\n"
      "Without -orc, a -midi file plays through the built-in General MIDI\n"
      " orchestra, with the SoundFont bank given by -sbank0.\n"
      "\n"
      "If the environment variable SAOL_CPP is set, the orchestra will be run\n"
      " through the preprocessor before compilation.\n"
      "\n";
  return text;
}

// Runs before the console exists, so it prints nothing and changes no options. It has to step
// through the arguments exactly as parse_options does, or the two would disagree on what is an
// option.
bool wants_text_dump(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const OptionRule* rule = find_rule(argv[i]);
    // parse_options stops at the same unknown argument, so a -text after it never takes effect.
    if (!rule) return false;
    if (rule->apply == apply_text_dump) return true;
    // Skips the value, so that in "-out -text" the second word counts as a file name and not as a
    // request for the dump.
    if (rule->takes_value) ++i;
  }
  return false;
}

// Applies the options from left to right and stops at the first one that fails. Those before it
// stay applied, and the ones after it are not looked at.
bool parse_options(int argc, char** argv, RunOptions& options, const Console& console) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const OptionRule* rule = find_rule(arg);
    if (!rule) {
      console.print("Unknown option '%s'. (brevio -help lists the options)\n", arg);
      return false;
    }
    const char* value = nullptr;
    if (rule->takes_value) {
      if (i + 1 >= argc) {
        console.print("Missing value for option '%s'.\n", arg);
        return false;
      }
      // The next argument is taken as it stands, even when it begins with a dash.
      value = argv[++i];
    }
    if (!rule->apply(options, value, console)) return false;
  }
  // A MIDI file without an orchestra plays through the built-in one.
  bool accepted = options.orchestra_file || options.midi_file || options.stream_file;
  // A score alone is not enough to run: "-sco x.sas" by itself ends here with the usage text.
  if (!accepted) {
    console.write(usage_text());
    return false;
  }
  return true;
}

bool parse_limit(const char* text, double& seconds) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // Refuses empty text, trailing characters ("10s" stops at the s) and values out of range.
  // Writing the test as !(v >= 0) catches NaN as well as negative numbers, and the upper bound
  // keeps out "inf", which strtod accepts. The caller's field is written only on success, so a
  // refused value leaves it unchanged.
  if (end == text || *end != '\0' || errno == ERANGE || !(v >= 0) || v > 1e300) return false;
  seconds = v;
  return true;
}

bool parse_limit(const char* text, long long& count) {
  // Requiring a digit first rules out empty text, and also the signs and leading spaces that
  // strtoll would accept. The count is therefore never negative, and at least one digit is
  // converted, so only the end of the text and the range remain to be checked.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  count = v;
  return true;
}

