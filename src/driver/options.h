// The command-line options of one run, the option table that fills them and
// the choice of output sink that follows from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "ground/console.h"
#include "soundfile/sink.h"

constexpr int MAX_INPUT_FILES = 20;

// Default of -timelimit: seconds of sound (24 hours); 0 means no limit.
// The default of -looplimit is the engine's (engine/run_state.h).
constexpr double DEFAULT_TIME_LIMIT = 86400;

struct RunOptions {
  // File names point at the command-line strings, or at the composed_*
  // strings below for names the driver builds itself (temporary files);
  // nullptr means the name was not given.
  const char* score_file = nullptr;
  const char* orchestra_file = nullptr;
  const char* output_name = nullptr;  // -out value: a file name or "dart"
  const char* midi_file = nullptr;
  const char* bank0_file = nullptr;
  const char* bank1_file = nullptr;
  const char* stream_file = nullptr;
  std::string temp_dir = ".";             // -temp, else $TEMP, else "."
  std::vector<std::string> input_files;   // -in names, in order (at most 20)
  std::vector<double> input_start_times;  // one per input, always 0
  int input_count = 0;
  bool text_dump = false;
  bool verbose = false;
  bool stream_has_bank = false;  // set by the stream decoder
  bool stream_has_score = false;
  bool stream_has_midi = false;
  int interpolation_quality = 0;  // -iq value; 0 when absent
  uint32_t seed = 0;              // -seed value
  bool seed_given = false;
  bool fault_on_error = false;    // -segfault
  bool extra_fault_line = false;  // -southpark
  bool progress = false;          // -prog: progress display and timing report
  int exit_status = 1;            // when the options stop the run: 0 after -help, -version
  bool keep_temp = false;         // -keeptemp: leave the run's directory in place
  // -timelimit: seconds of sound after which a run without -out or -text
  // stops (its score never ends, say); 0: no limit.
  double time_limit = DEFAULT_TIME_LIMIT;
  // -looplimit: passes one execution of a `while` statement may make; 0: no
  // limit.
  long long loop_limit = DEFAULT_LOOP_LIMIT;

  // Owned storage for the names the driver composes.
  std::string composed_orchestra, composed_score, composed_midi, composed_bank0;
};

// Clears the options and takes the temporary directory from $TEMP ("." when
// unset or empty).
void reset_options(RunOptions& options);

// Whether the command line asks for the -text dump, read up to the first
// argument that is not an option.  The driver needs to know before the
// options are read, since their messages then go to standard error.
bool wants_text_dump(int argc, char** argv);

// Reads the command line (argv[1..argc-1]) into options and applies the
// acceptance rule.  Returns true when the run may go on; otherwise the reason
// (unknown option, missing value, usage text, ...) has been printed on the
// console's standard-output class and the exit status is options.exit_status
// (0 after -help or -version, else 1).
bool parse_options(int argc, char** argv, RunOptions& options, const Console& console);

// The usage text, with the default-directory line filled from $TEMP, else
// $TMP, else "./.".
std::string usage_text();

// A -timelimit or -looplimit value: a decimal number, at least 0, and for
// -looplimit a whole one.  False when the text is not one.
bool parse_limit(const char* text, double& seconds);
bool parse_limit(const char* text, long long& count);

