// The subtractive voice benchmark (bench/subtractive.saol) written out by
// hand: the same table, envelope, oscillator, lowpass, scheduling and mix,
// with the same double operations in the same order, so that its 16-bit
// samples equal brevio's.  It is both the speed floor `make bench` compares
// brevio with and a check of brevio's exactness.
//
//   hand_loop score          the SASL score of the benchmark, on stdout
//   hand_loop csound-score   the same notes as a Csound score
//   hand_loop render [WAVE]  renders the benchmark; with a 16-bit mono WAVE
//                            file, compares every sample with it (exit 1 on
//                            the first difference)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr int notes = 2048;
constexpr int periods_of_notes = 6000;  // 60 s at krate 100
constexpr double srate = 44100;
constexpr double krate = 100;
constexpr int ksmps = 441;
constexpr int table_length = 2048;

struct Note {
  int period;  // start
  double freq, amp, cut;
};

Note note(int i) {
  Note n;
  n.period = static_cast<int>(static_cast<int64_t>(i) * periods_of_notes / notes);
  n.freq = 110.0 * std::pow(2.0, (i * 7 % 36) / 12.0);
  n.amp = 0.03;
  n.cut = 800.0 + (i * 13 % 20) * 100.0;
  return n;
}

// kline(0, 0.01, amp, 0.49, amp * 0.5, 0.5, 0), control-rate form.
struct Line {
  double args[7];
  int count = 7;
  bool started = false, finished = false;
  int next = 3;
  double start = 0, end = 0, duration = 0, elapsed = 0;

  double control() {
    if (!started) {
      started = true;
      start = args[0];
      duration = args[1];
      end = args[2];
    }
    if (finished) return end;
    while (elapsed >= duration) {
      if (next >= count) {
        finished = true;
        return 0;
      }
      start = end;
      duration = args[next];
      end = args[next + 1];
      next += 2;
      elapsed = 0;
    }
    elapsed += 1 / krate;
    return start + (end - start) * elapsed / duration;
  }
};

struct Voice {
  Note n;
  int last_period;  // the period its release falls in
  Line env;
  double env_value = 0;
  double phase = 0;
  bool ready = false;
  double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0, s1 = 0, s2 = 0;
};

std::vector<double> harm_table() {
  constexpr double two_pi = 2.0 * std::numbers::pi;
  const double amps[] = {1, 0.5, 0.33, 0.25};
  std::vector<double> t(table_length);
  const double n = table_length;
  for (int i = 0; i < table_length; ++i) {
    double sum = 0.0;
    for (int k = 1; k <= 4; ++k) sum += amps[k - 1] * std::sin(two_pi * k * static_cast<double>(i) / n);
    t[static_cast<size_t>(i)] = sum;
  }
  return t;
}

inline int16_t to_16bit(double x) {
  if (x != x) return 0;
  if (x <= -1.0) return -32767;
  if (x >= 1.0) return 32767;
  return static_cast<int16_t>(x * 32767.0);
}

void render(std::vector<int16_t>& out) {
  const std::vector<double> table = harm_table();
  const double* t = table.data();
  const double length = table_length;
  std::vector<Voice> active;  // newest first, as the mix adds them
  std::vector<double> mix(ksmps), buffer(ksmps);
  int next_note = 0;
  for (int period = 0;; ++period) {
    const double now = static_cast<double>(period) / krate;
    if (next_note == notes && active.empty()) break;
    while (next_note < notes && note(next_note).period <= period) {
      Voice v;
      v.n = note(next_note++);
      const double release = now + 1.0 - 0.0001 - 1.0 / krate;
      v.last_period = period;
      while (!(release <= static_cast<double>(v.last_period) / krate)) ++v.last_period;
      const double a = v.n.amp;
      const double args[7] = {0, 0.01, a, 0.49, a * 0.5, 0.5, 0};
      std::memcpy(v.env.args, args, sizeof args);
      active.insert(active.begin(), v);
    }
    std::fill(mix.begin(), mix.end(), 0.0);
    for (Voice& v : active) {
      v.env_value = v.env.control();
      const double env = v.env_value;
      const double inc = v.n.freq / srate;
      if (!v.ready) {
        v.ready = true;
        const double k = 1.0 / std::tan(std::numbers::pi * v.n.cut / srate);
        v.a0 = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
        v.a1 = 2.0 * v.a0;
        v.a2 = v.a0;
        v.b1 = 2.0 * (1.0 - k * k) * v.a0;
        v.b2 = (1.0 - std::numbers::sqrt2 * k + k * k) * v.a0;
      }
      // The phase stays in [0, 1) (the increment is positive), so floor,
      // ceil and trunc of the non-negative values are integer conversions.
      for (int s = 0; s < ksmps; ++s) {
        const double p = v.phase * length;
        v.phase += inc;
        if (v.phase >= 1) v.phase -= static_cast<double>(static_cast<int64_t>(v.phase));
        const int64_t i = static_cast<int64_t>(p);
        const double lo = static_cast<double>(i);
        double x = t[i];
        if (lo != p) {
          const double s_hi = i + 1 == length ? t[0] : t[i + 1];
          x = x + (p - lo) * (s_hi - x);
        }
        x = x * env;
        const double y = v.a0 * x + v.s1;
        v.s1 = v.a1 * x + v.s2 - v.b1 * y;
        v.s2 = v.a2 * x - v.b2 * y;
        buffer[static_cast<size_t>(s)] = y;
      }
      for (int s = 0; s < ksmps; ++s) mix[static_cast<size_t>(s)] += buffer[static_cast<size_t>(s)];
    }
    for (int s = 0; s < ksmps; ++s) out.push_back(to_16bit(mix[static_cast<size_t>(s)]));
    std::erase_if(active, [period](const Voice& v) { return v.last_period == period; });
  }
}

int compare(const std::vector<int16_t>& samples, const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "hand_loop: can't open %s\n", path);
    return 2;
  }
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
  std::fclose(f);
  const size_t header = 44;
  const size_t count = bytes.size() < header ? 0 : (bytes.size() - header) / 2;
  if (count != samples.size()) {
    std::printf("hand_loop: %zu samples, brevio %zu: DIFFERENT\n", samples.size(), count);
    return 1;
  }
  for (size_t i = 0; i < count; ++i) {
    const int16_t v = static_cast<int16_t>(bytes[header + 2 * i] | bytes[header + 2 * i + 1] << 8);
    if (v != samples[i]) {
      std::printf("hand_loop: sample %zu: hand loop %d, brevio %d: DIFFERENT\n", i, samples[i], v);
      return 1;
    }
  }
  std::printf("hand loop: all %zu samples equal brevio's\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (!std::strcmp(mode, "score") || !std::strcmp(mode, "csound-score")) {
    const bool csound = mode[0] == 'c';
    for (int i = 0; i < notes; ++i) {
      const Note n = note(i);
      const double start = static_cast<double>(n.period) / krate;
      if (csound)
        std::printf("i1 %.17g 1 %.17g %.17g %.17g\n", start, n.freq, n.amp, n.cut);
      else
        std::printf("%.17g voice 1 %.17g %.17g %.17g\n", start, n.freq, n.amp, n.cut);
    }
    return 0;
  }
  if (!std::strcmp(mode, "render")) {
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(62 * srate));
    render(samples);
    if (argc > 2) return compare(samples, argv[2]);
    int64_t sum = 0;
    for (int16_t v : samples) sum += v;
    std::printf("%zu samples, sum %lld\n", samples.size(), static_cast<long long>(sum));
    return 0;
  }
  std::fprintf(stderr, "usage: hand_loop score | csound-score | render [WAVE]\n");
  return 2;
}
