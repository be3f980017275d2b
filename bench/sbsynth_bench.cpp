// sbsynth benchmark: one piece of General MIDI music (about 30 voices
// sounding at once, 20 s) rendered by brevio from a SASL score through
// `sbsynth`, and the same notes rendered by FluidSynth from a standard MIDI
// file, alternately, several times each.  Prints the median CPU time
// (user + system) of each and their ratio.
//
//   sbsynth_bench BREVIO BANK.sf2 [RUNS]
//
// The score and the MIDI file are written into a scratch directory; both
// renders write a WAVE file there.  Without fluidsynth on the PATH only
// brevio is timed.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Note {
  double start, duration;
  int channel, preset, bank, key, velocity;
};

// The piece: eight parts of General MIDI presets (piano, strings, brass,
// organ, pads, guitar, flute) playing overlapping chords, and drums on
// channel 10.
std::vector<Note> piece() {
  std::vector<Note> notes;
  const int presets[8] = {0, 48, 61, 19, 88, 24, 73, 33};
  const int chord[4] = {0, 4, 7, 12};
  for (int step = 0; step < 80; ++step) {
    const double t = step * 0.25;
    const int part = step % 8;
    const int root = 48 + (step * 5) % 12;
    for (int k = 0; k < 2; ++k)
      notes.push_back({t, 1.2, part + 1, presets[part], 0, root + chord[(step + k) % 4] + 12 * (k % 2),
                       80 + 5 * k});
    notes.push_back({t, 0.1, 10, 0, 128, step % 2 ? 42 : 36, 110});
  }
  return notes;
}

void write_score(const std::string& path, const std::vector<Note>& notes) {
  std::ofstream f(path);
  for (const Note& n : notes)
    f << n.start << " gm " << n.duration << " " << n.preset << " " << n.bank << " " << n.key << " "
      << n.velocity << "\n";
}

const char* const orchestra =
    "global { srate 44100; krate 441; outchannels 2; send(mix; ; sb); }\n"
    "instr gm(p, b, k, v) { ivar x; x = midicc(0, 7, 127); sbsynth(0, k, v; sb; p, 0, b); }\n"
    "instr mix() { output(input); }\n";

void put_vlq(std::string& s, uint32_t v) {
  char b[5];
  int n = 0;
  b[n++] = static_cast<char>(v & 0x7F);
  while (v >>= 7) b[n++] = static_cast<char>((v & 0x7F) | 0x80);
  while (n) s.push_back(b[--n]);
}

// Format 0, 480 ticks a quarter at 120 beats a minute (960 ticks a second).
void write_midi(const std::string& path, const std::vector<Note>& notes) {
  struct Event {
    uint32_t tick;
    int order;
    std::string bytes;
  };
  std::vector<Event> events;
  for (int ch = 1; ch <= 16; ++ch) {
    const char c = static_cast<char>(ch - 1);
    events.push_back({0, 0, std::string{static_cast<char>(0xB0 | c), 7, 127}});
  }
  for (const Note& n : notes) {
    const char c = static_cast<char>(n.channel - 1);
    if (n.bank == 0)
      events.push_back({static_cast<uint32_t>(n.start * 960), 1,
                        std::string{static_cast<char>(0xC0 | c), static_cast<char>(n.preset)}});
    events.push_back({static_cast<uint32_t>(n.start * 960), 2,
                      std::string{static_cast<char>(0x90 | c), static_cast<char>(n.key),
                                  static_cast<char>(n.velocity)}});
    events.push_back({static_cast<uint32_t>((n.start + n.duration) * 960), 0,
                      std::string{static_cast<char>(0x80 | c), static_cast<char>(n.key), 0}});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.tick < b.tick || (a.tick == b.tick && a.order < b.order);
  });
  std::string track;
  uint32_t last = 0;
  for (const Event& e : events) {
    put_vlq(track, e.tick - last);
    last = e.tick;
    track += e.bytes;
  }
  track += std::string("\x00\xFF\x2F\x00", 4);
  std::string file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0MTrk", 18);
  for (int shift : {24, 16, 8, 0}) file.push_back(static_cast<char>((track.size() >> shift) & 0xFF));
  std::ofstream(path, std::ios::binary) << file << track;
}

// Runs a command in `dir` with its output discarded; returns its CPU time
// in seconds, or -1 when it failed.
double cpu_seconds(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn has no working directory of its own: chdir around it.
  pid_t pid = 0;
  char old[4096];
  if (!getcwd(old, sizeof old) || chdir(dir.c_str()) != 0) return -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  if (chdir(old) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BREVIO BANK.sf2 [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string brevio = argv[1], bank = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  char dir_template[] = "/tmp/sbsynth_bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const std::vector<Note> notes = piece();
  write_score(std::string(dir) + "/piece.sasl", notes);
  write_midi(std::string(dir) + "/piece.mid", notes);
  std::ofstream(std::string(dir) + "/piece.saol") << orchestra;

  const bool fluid = std::system("command -v fluidsynth >/dev/null 2>&1") == 0;
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    const double a = cpu_seconds({brevio, "-orc", "piece.saol", "-sco", "piece.sasl", "-sbank0", bank,
                                  "-out", "brevio.wav"},
                                 dir);
    if (a < 0) {
      std::fprintf(stderr, "brevio failed (see %s)\n", dir);
      return 1;
    }
    ours.push_back(a);
    if (fluid) {
      const double b = cpu_seconds({"fluidsynth", "-ni", "-F", "fluid.wav", bank, "piece.mid"}, dir);
      if (b >= 0) theirs.push_back(b);
    }
  }
  std::printf("sbsynth: %zu notes, 20 s of sound: brevio %.2f s CPU (median of %d)", notes.size(),
              median(ours), runs);
  if (!theirs.empty())
    std::printf(", fluidsynth %.2f s; brevio / fluidsynth = %.2f", median(theirs),
                median(ours) / median(theirs));
  else
    std::printf(" (fluidsynth not installed: no comparison)");
  std::printf("\n");
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
