// The command-line options of one run.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  // File names are "none" when empty-optional; std::string keeps composed
  // names (temporary files) owned.
  const char* score_file = nullptr;
  const char* orchestra_file = nullptr;
  const char* output_name = nullptr;
  const char* midi_file = nullptr;
  const char* bank0_file = nullptr;
  const char* bank1_file = nullptr;
  const char* stream_file = nullptr;
  std::string temp_dir = ".";
  std::vector<std::string> input_files;   // -in names, in order (at most 20)
  std::vector<double> input_start_times;  // one per input, always 0
  int input_count = 0;
  bool text_dump = false;
  bool verbose = false;
  bool stream_has_bank = false;
  bool stream_has_score = false;
  bool stream_has_midi = false;
  int interpolation_quality = 0;
  bool fault_on_error = false;
  bool extra_fault_line = false;

  // Owned storage for names the driver composes (temporary files); the
  // const char* fields above point into these when set.
  std::string composed_orchestra, composed_score, composed_midi, composed_bank0;
};

constexpr int MAX_INPUT_FILES = 20;
