#include "driver/driver.h"

#include <signal.h>
#include <sys/stat.h>

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "session/gm_orchestra.h"
#include "driver/options.h"
#include "driver/preprocess.h"
#include "driver/timing.h"
#include "engine/instance.h"
#include "engine/run_state.h"
#include "engine/scheduler.h"
#include "frontend/tree.h"
#include "ground/report.h"
#include "driver/live_sink.h"
#include "platform/exit_list.h"
#include "platform/live_pcm.h"
#include "soundfile/temp_files.h"
#include "stream/decoder.h"

namespace {

// The one set of options and the one run of the process.  The run is
// created by driver_main and lives until the process ends; being a static
// object created before main, its holder is destroyed after every exit
// handler registered later has run.
RunOptions the_options;
std::unique_ptr<Session> the_session;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

const char* or_null(const char* s) { return s ? s : "(null)"; }

// A directory opens for reading and then reads as an empty file; it is
// treated as a file that cannot be opened.
bool is_directory(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

// An environment variable's value, or nullptr when unset or empty.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The console and the -southpark line of the -segfault hook: the command
// line's one run, set before the hook is installed.
Console abort_console;
bool abort_extra_line = false;

void abort_with_report(const RunError& error) {
  abort_console.write(error.text());
  if (abort_extra_line)
    abort_console.print(
        "Stopping here on purpose (-segfault): the process aborts for the debugger.\n");
  abort_console.flush();
  std::abort();
}

// What the options name before anything runs: an output name brevio cannot
// write and a MIDI file given as the score are refused here, so that no
// render starts only to write the wrong thing.
bool check_names(const RunOptions& o, const Console& console) {
  if (o.output_name && !output_name_known(o.output_name)) {
    console.print("Fatal: brevio does not write '%s': it writes %s.\n", o.output_name,
                  known_output_names);
    return false;
  }
  if (o.score_file && !o.stream_file) {
    FilePtr score(std::fopen(o.score_file, "rb"));
    char head[4] = {};
    if (score && std::fread(head, 1, 4, score.get()) == 4 && std::memcmp(head, "MThd", 4) == 0) {
      console.print("Fatal: score file '%s' is a MIDI file; give it with -midi.\n", o.score_file);
      return false;
    }
  }
  return true;
}

// Whether the locale's character set is UTF-8 (LC_ALL, LC_CTYPE, LANG).
bool locale_is_utf8() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

// What the timing report names as rendered and where to.
std::string input_text(const RunOptions& o) {
  if (o.stream_file) return std::string("stream ") + o.stream_file;
  return std::string("orchestra ") + or_null(o.orchestra_file);
}

std::string output_text(const RunOptions& o, bool live) {
  if (live) return "live audio";
  if (o.output_name) return o.output_name;
  return o.text_dump ? "the text dump" : "nothing";
}

// Hands the options each stage reads to the run (the options themselves
// stay here); -segfault installs the abort hook.
void configure_run(const RunOptions& o, bool live, Session& session) {
  RunState& rs = session.state();
  if (o.fault_on_error) abort_on_runtime_errors(rs.console, o.extra_fault_line);
  // -segfault stops where an error is raised; the block form raises the
  // errors of a period in another order than the walk (it reports the
  // walk's first one at the end of the period), so the audio pass walks.
  rs.audio_walk_only = o.fault_on_error;
  // The sinks, in the order they receive each period: the -text dump (the
  // one thing on standard output then), then the -out file.  Live output
  // joins them once its stream is open.
  if (o.text_dump) session.add_sink(make_text_sink(stdout));
  if (o.output_name && !live) session.add_sink(make_file_sink(o.output_name, rs.console));
  session.set_verbose(o.verbose);
  rs.progress_utf8_blocks = o.progress && locale_is_utf8();
  session.set_temp_dir(o.temp_dir);
  session.set_loop_limit(o.loop_limit);
  session.set_interpolation_quality(o.interpolation_quality);
}

// The run's private directory for its temporary files (soundfile/
// temp_files.h), made when the run first needs one and removed when the run
// ends, however it ends: by returning, by a run-time error, or by one of the
// signals of the exit list (platform/exit_list.h).  The one exception is
// SIGABRT, the end -segfault chooses so that a debugger sees the run's
// state: the directory stays for it.  -keeptemp keeps it in every case.
class RunTempDir {
 public:
  RunTempDir() = default;
  ~RunTempDir() { exit_list_remove(exit_entry_); }  // then dir_ goes
  RunTempDir(const RunTempDir&) = delete;
  RunTempDir& operator=(const RunTempDir&) = delete;

  // Makes the directory inside the temporary directory; with -keeptemp or
  // -verbose says where.  False after printing why.
  bool create(const RunOptions& o, const Console& console) {
    if (!dir_.create(o.temp_dir)) {
      console.print("Fatal: couldn't make a directory for temporary files in '%s' (%s).\n",
                    o.temp_dir.c_str(), std::strerror(errno));
      return false;
    }
    if (o.keep_temp)
      dir_.keep();
    else
      exit_entry_ = exit_list_add(on_signal, const_cast<char*>(dir_.path().c_str()));
    if (o.keep_temp || o.verbose) console.print("Temporary files in '%s'.\n", dir_.path().c_str());
    return true;
  }
  const std::string& path() const { return dir_.path(); }
  std::string file(const char* base) const { return dir_.file(base); }

 private:
  static void on_signal(int signal, void* path) {
    if (signal != SIGABRT) remove_dir_now(static_cast<const char*>(path));
  }

  RunDir dir_;
  int exit_entry_ = -1;
};

// Runs the orchestra through the $SAOL_CPP command into the run's
// directory; on success the orchestra name becomes the file it wrote.
bool preprocess_orchestra(RunOptions& o, const char* command_template, const RunTempDir& dir,
                          const Console& console) {
  const std::string output = dir.file("temp.sao");
  const std::string command = form_preprocessor_command(command_template);
  const std::string argument = preprocessor_argument(o.orchestra_file);
  if (o.verbose)
    console.print("Preprocessing: %s > %s\n", describe_preprocessor(command, argument).c_str(),
                  shell_quote(output).c_str());
  if (!run_preprocessor(command, argument, output, console)) return false;
  o.composed_orchestra = output;
  o.orchestra_file = o.composed_orchestra.c_str();
  return true;
}

// Decodes the stream into the files set_stream_names chose and sets the
// stream_has_* flags; on failure prints the decoder's message.
bool unpack_stream(RunOptions& o, const RunTempDir& dir, const Console& console) {
  StreamFiles files;
  files.stream = o.stream_file;
  files.run_dir = dir.path();
  files.orchestra = o.orchestra_file;
  files.score = o.score_file;
  files.midi = o.midi_file;
  files.bank = dir.file("temp.sbf");
  files.console = console;
  StreamDecoded decoded = decode_stream(files);
  if (!decoded.ok) {
    std::fprintf(decoded.message_on_stderr ? console.err : console.out, "%s\n",
                 decoded.message.c_str());
    return false;
  }
  o.stream_has_score = decoded.has_score;
  o.stream_has_midi = decoded.has_midi;
  o.stream_has_bank = decoded.has_bank;
  return true;
}

// Opens the live stream at the orchestra's rate with the sink channels (the
// first two output channels).  Returns 0, or the exit status after the
// refusal has been reported on the standard-error class: 5 (refused, no audio ports)
// when there is no audio library or no device, 1 when the device refuses
// the stream's parameters.
int open_live_stream(Session& session) {
  RunState& rs = session.state();
  const GlobalBlock* g = rs.orchestra->global;
  const int channels = std::min(g->outchannels, 2);
  auto stream = std::make_unique<LivePcm>();
  if (stream->open(static_cast<unsigned>(g->srate), static_cast<unsigned>(channels))) {
    session.add_sink(make_live_sink(std::move(stream), rs.console));
    return 0;
  }
  int status;
  if (stream->refusal() == LivePcm::Refusal::no_device) {
    rs.console.error("Error:\tCouldn't find any audio ports!\n");
    status = 5;
  } else {
    rs.console.error("Error:\tEh.. playback refused: %x\n", 1u);
    status = 1;
  }
  rs.console.error("\t(ALSA: %s)\n", stream->reason().c_str());
  return status;
}

}  // namespace

void set_stream_names(RunOptions& o, const std::string& dir) {
  o.composed_orchestra = temp_file_name(dir, "temp.sao");
  o.composed_score = temp_file_name(dir, "temp.sas");
  o.composed_midi = temp_file_name(dir, "temp.mid");
  o.orchestra_file = o.composed_orchestra.c_str();
  o.score_file = o.composed_score.c_str();
  o.midi_file = o.composed_midi.c_str();
}

void drop_absent_stream_parts(RunOptions& o, const std::string& dir) {
  if (!o.stream_has_score) o.score_file = nullptr;
  if (!o.stream_has_midi) o.midi_file = nullptr;
  if (o.stream_has_bank) {
    o.composed_bank0 = temp_file_name(dir, "temp.sbf");
    o.bank0_file = o.composed_bank0.c_str();
  }
}

void abort_on_runtime_errors(const Console& console, bool extra_line) {
  abort_console = console;
  abort_extra_line = extra_line;
  set_runtime_error_hook(abort_with_report);
}

bool output_is_not_an_input(const RunOptions& o, const Console& console) {
  if (!o.output_name || select_output_kind(o.output_name) == OutputKind::live) return true;
  struct stat out;
  if (::stat(o.output_name, &out) != 0) return true;  // nothing there to destroy
  // In stream mode -orc, -sco and -midi are not read.
  std::vector<const char*> inputs = {o.stream_file, o.bank0_file, o.bank1_file};
  if (!o.stream_file) inputs.insert(inputs.end(), {o.orchestra_file, o.score_file, o.midi_file});
  for (const std::string& name : o.input_files) inputs.push_back(name.c_str());
  for (const char* name : inputs) {
    struct stat in;
    if (!name || ::stat(name, &in) != 0) continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      console.print("Fatal: output file '%s' is the input file '%s'.\n", o.output_name, name);
      return false;
    }
  }
  return true;
}

void fpu_quiet_nan() {
  // The default environment masks every floating-point exception (and rounds
  // to nearest), which is what the engine expects: NaN results are produced
  // quietly and nothing checks for them.
  std::fesetenv(FE_DFL_ENV);
}

namespace {

int run(int argc, char** argv, const Console& console) {
  fpu_quiet_nan();
  reset_options(the_options);
  RunOptions& o = the_options;

  the_session.reset(new (std::nothrow) Session(console));
  if (!the_session) {
    console.print("Fatal: couldn't create SA decoder.\n");
    return 1;
  }
  Session& session = *the_session;

  if (!parse_options(argc, argv, o, console)) return o.exit_status;
  session.seed(o.seed_given ? o.seed : static_cast<uint32_t>(std::time(nullptr)));
  if (!check_names(o, console)) return 1;

  bool live = select_output_kind(o.output_name) == OutputKind::live;
  console.write(live ? "Audio streaming enabled.\n" : "Audio streaming disabled.\n");
  if (!output_is_not_an_input(o, console)) return 1;
  configure_run(o, live, session);

  // Names composed here are the run's temporary files, read back as such.
  RunTempDir run_dir;
  const bool stream_mode = o.stream_file != nullptr;
  bool orchestra_is_temp = false;
  if (stream_mode) {
    if (!run_dir.create(o, console)) return 1;
    set_stream_names(o, run_dir.path());
    if (!unpack_stream(o, run_dir, console)) return 1;
    drop_absent_stream_parts(o, run_dir.path());
    orchestra_is_temp = true;
  } else if (const char* command = env_value("SAOL_CPP"); command && o.orchestra_file) {
    if (!run_dir.create(o, console)) return 1;
    if (!preprocess_orchestra(o, command, run_dir, console)) return 1;
    orchestra_is_temp = true;
  }
  session.state().sound_files.run_dir = run_dir.path();
  session.state().sound_files.stream_only = stream_mode;

  // The sample banks, for the `sbsynth` statements.
  if (o.bank0_file) {
    session.load_bank(0, o.bank0_file, o.stream_has_bank);
    console.print("sfbank0 loaded\n");
  }
  if (o.bank1_file) {
    session.load_bank(1, o.bank1_file);
    console.print("sfbank1 loaded\n");
  }

  if (!o.orchestra_file && !o.midi_file) {
    console.print("Fatal: no orchestra given; name one with -orc (or give a -bitstream).\n");
    return 1;
  }
  FilePtr orchestra;
  if (o.orchestra_file) {
    orchestra.reset(orchestra_is_temp ? fopen_temp(o.orchestra_file, "r")
                                      : std::fopen(o.orchestra_file, "r"));
  } else if (o.midi_file) {
    orchestra.reset(fmemopen(const_cast<char*>(gm_orchestra_text), gm_orchestra_size, "r"));
    if (o.verbose) console.print("Using the built-in General MIDI orchestra.\n");
  }
  if (orchestra && is_directory(orchestra.get())) orchestra.reset();
  if (!orchestra) {
    console.print("Fatal: couldn't open orchestra file '%s'.\n", or_null(o.orchestra_file));
    return 1;
  }

  // The input files' channels and rates feed the channel checks and the
  // sampling-rate default, so they are opened before parsing.
  for (int i = 0; i < o.input_count; ++i)
    session.add_input_file(o.input_files[static_cast<std::size_t>(i)],
                           o.input_start_times[static_cast<std::size_t>(i)]);
  if (!session.compile(orchestra.get())) return 1;

  session.set_up();
  if (live) {
    if (int status = open_live_stream(session); status != 0) return status;
  }
  session.start();
  if (o.score_file) session.read_score_file(o.score_file, stream_mode);
  if (o.midi_file) session.read_midi_file(o.midi_file, stream_mode);

  // With -prog the total playing time is the time of the last pending event.
  // Without events, or when that time is 0, there is nothing to measure
  // against: the control periods get -1 (the dot display) and the report has
  // no ratio lines.
  WallTime start{};
  double total_playing_time = -1;
  if (o.progress) {
    const double last = session.last_event_time();
    if (last > 0 && std::isfinite(last)) total_playing_time = last;
    if (total_playing_time > 0)
      console.error("Stream's total playing time: %.3f secs.\n", total_playing_time);
    start = wall_time_now();
  }

  if (!o.output_name && !o.text_dump)
    console.error("Note: no -out given, so the sound is not written anywhere; name a file "
                  "with -out (x.wav or x.aif), play it with -out dart, or print it with "
                  "-text.\n");
  // A run that writes nowhere has nothing to show for a score that never
  // ends: it stops at the time limit.
  const bool limited = !o.output_name && !o.text_dump && o.time_limit > 0;
  while (session.running()) {
    session.control_period(total_playing_time);
    if (limited && session.now() >= o.time_limit)
      runtime_errorf("Playing time reached the limit of %g seconds (-timelimit).", o.time_limit);
  }
  session.scheduler().finish_progress(total_playing_time);
  session.finish();

  if (!o.progress) {
    console.print("\n");
    return 0;
  }
  console.write(timing_report(input_text(o), output_text(o, live), start, wall_time_now(),
                              total_playing_time));
  return 0;
}

}  // namespace

int driver_main(int argc, char** argv) {
  // A report that stops the run unwinds to here: its text goes to the
  // standard-output class and the status is 1.  An open WAVE file has its
  // header completed by the writer's exit routine when the process ends, as
  // after any exit.  Whatever ran out of memory ends the run the same way.
  // With -text standard output carries the samples alone, so every message
  // goes to standard error.
  const Console console =
      wants_text_dump(argc, argv) ? Console::for_data_on_stdout() : Console{};
  try {
    return run(argc, argv, console);
  } catch (const RunError& error) {
    console.write(error.text());
    return 1;
  } catch (const std::bad_alloc&) {
    console.write(RunError(RunError::Kind::runtime, "Out of memory.").text());
    return 1;
  }
}
