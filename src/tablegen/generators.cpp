// The table-generator table and every generator except `soundfile`.
//
// Each generator gets the call record, checks its arguments in the order its
// messages are listed, allocates the zero-filled table and writes only inside
// it.  Sizes and x-positions go through the checked conversions of
// wavetable.h, so NaN or values beyond 32 bits land in the existing
// out-of-bounds or allocation messages.

#include "tablegen/generators.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <numbers>
#include <string>

#include "ground/random.h"
#include "ground/report.h"
#include "tablegen/gen_common.h"

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Does no bounds check: callers compare c.count with i first, since generate() guarantees only
// args[0].
double arg(const GenCall& c, int i) { return c.args[i].value; }

// Index of the last x-value of an (x, y, x, y, ...) list that starts at
// argument 1: the last odd index.
int last_x_index(int count) { return (count - 1) % 2 == 1 ? count - 1 : count - 2; }

// A size of -1 means as many samples as values: -1, 3, 5, 7 gives length 3. With no values that
// becomes 0, which sized_table() rejects. A smaller size drops the surplus values.
std::unique_ptr<Wavetable> gen_data(const GenCall& c) {
  int64_t size = size_arg(c);
  const int64_t values = c.count - 1;
  if (size == -1) size = values;
  auto t = sized_table(c, size);
  // Samples past the last value given stay 0.
  const int64_t n = std::min<int64_t>(t->length, values);
  for (int64_t i = 0; i < n; ++i) t->samples[i] = c.args[i + 1].value;
  return t;
}

// Stores a run of zeros and then a 1 for each event. Every inner pass draws again and compares
// with the zeros stored so far: with mean 4, a draw of 0.5 gives 2 > 0, so a zero is stored; a
// next draw of 0.8 gives 0 <= 1 and ends the run, leaving 0, 1.
void fill_poisson(Wavetable& t, double mean) {
  int64_t i = 0;
  while (i < t.length) {
    unit_random();  // one draw is discarded per event
    int64_t j = 0;
    for (;;) {
      const double u = unit_random();
      if (std::floor(-mean * std::log(u)) <= static_cast<double>(j)) break;
      t.samples[i++] = 0.0;
      ++j;
      if (i >= t.length) break;
    }
    // The inner loop also ends when the table is full, and then there is no room for the 1.
    if (i < t.length) t.samples[i++] = 1.0;
  }
}

// The draws come from the shared sequence behind unit_random(), so changing how many a case takes
// also shifts the values later callers get.
std::unique_ptr<Wavetable> gen_random(const GenCall& c) {
  auto t = sized_table(c, size_arg(c));
  // A missing distribution becomes 0, which has no case and so ends in the error of the default
  // branch.
  const int64_t distribution = c.count > 1 ? trunc_index(arg(c, 1)) : 0;
  const double p1 = c.count > 2 ? arg(c, 2) : 0.0;
  const double p2 = c.count > 3 ? arg(c, 3) : 0.0;
  auto& s = t->samples;
  switch (distribution) {
    case 1:
      if (c.count < 4) gen_error("Need min and max for uniform random tablegen.");
      for (auto& v : s) v = p1 + (p2 - p1) * unit_random();
      break;
    case 2:
      if (c.count < 4) gen_error("Need min and max for linear random tablegen.");
      // Keeping the larger of two draws favours values near p2: between 0 and 10, draws of 0.2 and
      // 0.7 store 7.
      for (auto& v : s) {
        const double u1 = unit_random();
        const double u2 = unit_random();
        v = p1 + (p2 - p1) * std::max(u1, u2);
      }
      break;
    case 3:
      if (c.count < 3) gen_error("Need mean for exponential random tablegen.");
      // Turns a uniform draw into an exponential one of mean p1: a draw of 0.5 with p1 = 2 gives
      // about 1.39.
      for (auto& v : s) v = -std::log(unit_random()) * p1;
      break;
    case 4:
      if (c.count < 4) gen_error("Need mean and var for Gaussian random tablegen.");
      for (auto& v : s) {
        const double u1 = unit_random();
        const double u2 = unit_random();
        v = std::sqrt(p1) * std::sqrt(-2.0 * std::log(u1)) * std::cos(TWO_PI * u2) + p2;
      }
      break;
    case 5:
      if (c.count < 3) gen_error("Need mean for exponential random tablegen.");
      fill_poisson(*t, p1);
      break;
    default:
      gen_error("Unknown random tablegen.");
  }
  return t;
}

// An x-position rounded and checked against the table: NaN and positions at
// or past the end are out of bounds, positions before `previous` break the
// order.
int64_t checked_x(const GenCall& c, int k, const Wavetable& t, int64_t previous) {
  const double v = arg(c, k);
  const int64_t x = round_index(v);
  // NaN needs its own test: round_index() maps it below the 32-bit range, so it would pass the
  // upper bound and be reported as an order error.
  if (std::isnan(v) || x >= t.length)
    gen_error("Index out-of-bounds for generator '%s'.", c.generator);
  // Callers start with `previous` at 0, so this also rejects negative positions and keeps their
  // writes inside the table. Equal positions pass.
  if (x < previous) gen_error("'%s' x-values must be non-decreasing.", c.generator);
  return x;
}

// Each y fills the samples from the previous x up to, but not including, the next one. Arguments
// -1, 0, 0.5, 4, 1, 8 give 9 samples: 0 to 3 hold 0.5, 4 to 7 hold 1, and sample 8 stays 0.
std::unique_ptr<Wavetable> gen_step(const GenCall& c) {
  int64_t size = size_arg(c);
  if (size == 0) invalid_size(c);
  if (c.count < 3) gen_error("Not enough y-values for generator 'step'.");
  // The + 1 makes the last x a valid index. A last x of -1 yields size 0 here, which the check
  // above cannot see and sized_table() catches.
  if (size == -1) size = round_index(arg(c, last_x_index(c.count))) + 1;
  auto t = sized_table(c, size);
  // x0 is not used: the first step starts at index 0.
  int64_t previous = 0;
  for (int k = 2; k < c.count; k += 2) {
    const double y = arg(c, k);
    if (k + 1 >= c.count) gen_error("Not enough x-values for generator 'step'.");
    const int64_t x = checked_x(c, k + 1, *t, previous);
    for (int64_t i = previous; i < x; ++i) t->samples[i] = y;
    previous = x;
  }
  return t;
}

// `lineseg` and `expseg`: segments between (x, y) points; the first starts
// at index 0 whatever x0 says, and the sample at the last x stays 0.
std::unique_ptr<Wavetable> segments(const GenCall& c, bool exponential) {
  int64_t size = size_arg(c);
  if (size == 0) invalid_size(c);
  if (c.count < 4) gen_error("Need at least two x-y pairs for generator '%s'", c.generator);
  if (size == -1) size = round_index(arg(c, last_x_index(c.count))) + 1;
  auto t = sized_table(c, size);
  int64_t xa = 0;
  double ya = arg(c, 2);
  for (int k = 3; k < c.count; k += 2) {
    if (k + 1 >= c.count) gen_error("Not enough y-values for generator '%s'", c.generator);
    const int64_t xb = checked_x(c, k, *t, xa);
    const double yb = arg(c, k + 1);
    // Zero is rejected along with mixed signs, because the formula below divides by ya and needs a
    // positive ratio.
    if (exponential && ya * yb <= 0.0)
      gen_error("'expseg' y-values must all be the same sign.");
    // Two equal x-values give a span of 0, but the loop then makes no pass, so nothing is divided
    // and the curve jumps to the new y.
    const double span = static_cast<double>(xb - xa);
    for (int64_t i = xa; i < xb; ++i) {
      const double offset = static_cast<double>(i - xa);
      // From 1 to 4 over a span of 4, the sample at offset 2 is 2 for `expseg` and 2.5 for
      // `lineseg`.
      t->samples[i] = exponential ? ya * std::pow(yb / ya, offset / span)
                                  : ya + (yb - ya) * offset / span;
    }
    xa = xb;
    ya = yb;
  }
  return t;
}

std::unique_ptr<Wavetable> gen_lineseg(const GenCall& c) { return segments(c, false); }
std::unique_ptr<Wavetable> gen_expseg(const GenCall& c) { return segments(c, true); }

// Modified Bessel function of order 0 by its power series.  The series stops
// after the first term of size at most 1e-12; a term that is NaN or infinite
// (a NaN or huge argument) also stops it, so the loop always ends.
double bessel_i0(double x) {
  // Each term is the previous one times x^2 / (2k)^2, so no factorials are needed: for x = 2 the
  // terms start 1, 1, 0.25, 0.028.
  double sum = 1.0;
  double term = 1.0;
  const double x2 = x * x;
  for (int k = 1;; ++k) {
    const double two_k = 2.0 * k;
    term = term * x2 / (two_k * two_k);
    sum += term;
    // Any comparison with NaN is false, so only the negated form stops on it; a plain <= would
    // loop forever.
    if (!(std::fabs(term) > 1e-12) || std::isinf(term)) break;
  }
  return sum;
}

// Size -1 has no special meaning here and fails in new_table(), as it does for the `harm` family.
std::unique_ptr<Wavetable> gen_window(const GenCall& c) {
  auto t = sized_table(c, size_arg(c));
  if (c.count < 2) gen_error("Must provide window type for generator 'window'.");
  const int64_t type = trunc_index(arg(c, 1));
  const int64_t n = t->length;
  const double nd = static_cast<double>(n);
  auto& s = t->samples;
  switch (type) {
    case 1:
      for (int64_t i = 0; i < n; ++i) {
        // A one-sample window is its centre value (the formula divides by 0).
        const double ratio = n == 1 ? 0.5 : static_cast<double>(i) / (nd - 1.0);
        s[i] = 0.52 - 0.46 * std::cos(TWO_PI * ratio);
      }
      break;
    case 2:
      // Using i + 1 over n + 1 puts the zeros of the curve just outside the table: three samples
      // are 0.5, 1, 0.5.
      for (int64_t i = 0; i < n; ++i)
        s[i] = 0.5 * (1.0 - std::cos(TWO_PI * static_cast<double>(i + 1) / (nd + 1.0)));
      break;
    case 3: {
      if (n == 1) {
        s[0] = 1.0;
        break;
      }
      // For n = 5 the samples are 0, 0.5, 1, 0.5, 0. For n = 4 the two middle ones are both 2/3
      // and the peak of 1 is not reached.
      const int64_t half = (n + 1) / 2;  // n/2 for even n, ceil(n/2) for odd n
      for (int64_t i = 0; i < n; ++i) {
        const int64_t rise = i < half ? i : n - 1 - i;
        s[i] = 2.0 * static_cast<double>(rise) / (nd - 1.0);
      }
      break;
    }
    case 4: {
      // The centre n / 2 lies three sigma from sample 0, which is therefore exp(-4.5), about
      // 0.011.
      const double sigma = nd / 6.0;
      for (int64_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(i) - nd / 2.0;
        s[i] = std::exp(-(d * d) / (2.0 * sigma * sigma));
      }
      break;
    }
    case 5: {
      if (c.count < 3) gen_error("Must provide parameter for Kaiser window.");
      const double beta = arg(c, 2);
      // For n > 1, x runs from -1 to 1 when n is odd and stops short of 1 when it is even (3/4 for
      // n = 8), so the square root never gets a negative argument.
      const int64_t half = n / 2;
      const double denominator = bessel_i0(beta);
      for (int64_t i = 0; i < n; ++i) {
        // A one-sample window is its centre value, 1.
        const double x = half == 0 ? 0.0 : static_cast<double>(i - half) / static_cast<double>(half);
        s[i] = bessel_i0(beta * std::sqrt(1.0 - x * x)) / denominator;
      }
      break;
    }
    case 6:
      std::fill(s.begin(), s.end(), 1.0);
      break;
    default:
      break;  // unknown types leave the table at 0
  }
  return t;
}

// Argument k is the amplitude of partial k, which makes k full cycles over the table.
std::unique_ptr<Wavetable> gen_harm(const GenCall& c) {
  auto t = sized_table(c, size_arg(c));
  const double n = t->length;
  for (int64_t i = 0; i < t->length; ++i) {
    double sum = 0.0;
    for (int k = 1; k < c.count; ++k)
      sum += arg(c, k) * std::sin(TWO_PI * k * static_cast<double>(i) / n);
    t->samples[i] = sum;
  }
  return t;
}

// The size is followed by amplitude and phase pairs. The phase, in radians, is inside the factor
// k, so partial k is shifted by k * phase.
std::unique_ptr<Wavetable> gen_harm_phase(const GenCall& c) {
  auto t = sized_table(c, size_arg(c));
  if ((c.count - 1) % 2 != 0)
    gen_error("Not enough phase values for generator 'harm_phase'.");
  const double n = t->length;
  for (int64_t i = 0; i < t->length; ++i) {
    double sum = 0.0;
    for (int k = 1; 2 * k < c.count; ++k) {
      const double amplitude = arg(c, 2 * k - 1);
      const double phase = arg(c, 2 * k);
      sum += amplitude * std::sin(TWO_PI * k * (phase / TWO_PI + static_cast<double>(i) / n));
    }
    t->samples[i] = sum;
  }
  return t;
}

// Each partial takes frequency, amplitude, phase and dc. The frequency counts cycles per table and
// may be fractional; it also multiplies the phase.
std::unique_ptr<Wavetable> gen_harm_dc(const GenCall& c) {
  auto t = sized_table(c, size_arg(c));
  if ((c.count - 1) % 4 != 0)
    gen_error("Not enough values (4 per partial) for generator 'harm_dc'.");
  const double n = t->length;
  for (int64_t i = 0; i < t->length; ++i) {
    double sum = 0.0;
    for (int k = 1; k + 3 < c.count; k += 4) {
      const double frequency = arg(c, k);
      const double amplitude = arg(c, k + 1);
      const double phase = arg(c, k + 2);
      const double dc = arg(c, k + 3);
      sum += dc + amplitude * std::sin(TWO_PI * frequency *
                                       (phase / TWO_PI + static_cast<double>(i) / n));
    }
    t->samples[i] = sum;
  }
  return t;
}

std::unique_ptr<Wavetable> gen_concat(const GenCall& c) {
  const double size_value = arg(c, 0);
  // Without this test NaN would round to a negative size and be taken as a request for the total
  // length.
  if (std::isnan(size_value)) gen_error("Couldn't allocate space in new_table().");
  // Every source must be a table; a score line passes plain numbers.
  int64_t total = 0;
  for (int k = 1; k < c.count; ++k) {
    // All sources are checked before the copy loop, which dereferences them without a test.
    if (!c.args[k].table) gen_error("Argument %d of generator 'concat' is not a table.", k);
    total += c.args[k].table->length;
  }
  int64_t size = round_index(size_value);
  // new_table() rather than sized_table() follows, so a total of 0 gives an empty table instead of
  // an error.
  if (size <= 0) size = total;
  auto t = new_table(size);
  int64_t position = 0;
  for (int k = 1; k < c.count; ++k) {
    for (double v : c.args[k].table->samples) {
      // Sources that exceed a given size stop the run instead of being cut: lengths 3 and 5 with
      // size 6 fail at index 6. The new table has no name until generate() sets it, hence
      // c.table_name.
      if (position >= t->length) table_index_error(c.table_name, position, t->length);
      t->samples[position++] = v;
    }
  }
  return t;
}

std::unique_ptr<Wavetable> gen_empty(const GenCall& c) {
  const int64_t size = size_arg(c);
  // Sizes that round to 0 or less, NaN included, get this message.
  if (size <= 0) invalid_size(c);
  return new_table(size);
}

using GeneratorFunction = std::unique_ptr<Wavetable> (*)(const GenCall&);

// A null `run` lets generate() report a known name differently from an unknown one.
struct GeneratorEntry {
  const char* name;
  GeneratorFunction run;  // null: known but not provided
};

// Looked up by exact name, in this order.
constexpr GeneratorEntry GENERATORS[] = {
    {"soundfile", gen_soundfile},   {"data", gen_data},
    {"random", gen_random},         {"step", gen_step},
    {"lineseg", gen_lineseg},       {"expseg", gen_expseg},
    {"cubicseg", nullptr},          {"spline", nullptr},
    {"polynomial", nullptr},        {"window", gen_window},
    {"harm", gen_harm},             {"harm_phase", gen_harm_phase},
    {"harm_dc", gen_harm_dc},       {"buzz", nullptr},
    {"concat", gen_concat},         {"empty", gen_empty},
};

}  // namespace

// runtime_error() must not return, because this function is declared noreturn.
void gen_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  runtime_error(message.c_str());
}

void invalid_size(const GenCall& call) {
  gen_error("Invalid size for generator '%s'.", call.generator);
}

int64_t size_arg(const GenCall& call) { return round_index(call.args[0].value); }

// The range check turns away saturated sizes; 0 is accepted. `length` is set only once the samples
// exist, so the two agree.
std::unique_ptr<Wavetable> new_table(int64_t length) {
  if (length < 0 || !index_in_range(length))
    gen_error("Couldn't allocate space in new_table().");
  std::unique_ptr<Wavetable> t;
  try {
    t = std::make_unique<Wavetable>();
  } catch (const std::bad_alloc&) {
    internal_error("malloc() failure in new_table()\n");
  }
  try {
    t->samples.assign(static_cast<size_t>(length), 0.0);
  } catch (const std::bad_alloc&) {
    gen_error("Couldn't allocate space in new_table().");
  }
  t->length = static_cast<int32_t>(length);
  return t;
}

std::unique_ptr<Wavetable> sized_table(const GenCall& call, int64_t length) {
  if (length == 0) invalid_size(call);
  return new_table(length);
}

// The name is checked before the argument count, and the count before any generator reads args[0].
std::unique_ptr<Wavetable> generate(const char* name, const GenArg* args, int count,
                                    const char* table_name, const SoundFilePlaces* places,
                                    const Console& console) {
  static const SoundFilePlaces current_directory;
  if (!table_name) table_name = "";
  if (!places) places = &current_directory;
  const GeneratorEntry* entry = nullptr;
  for (const auto& e : GENERATORS) {
    if (std::strcmp(e.name, name) == 0) {
      entry = &e;
      break;
    }
  }
  if (!entry) gen_error("Unknown table generator '%s'", name);
  if (!entry->run) internal_error("Table generator not implemented.\n");
  if (count < 1) gen_error("Missing size for generator '%s'.", name);
  if (count > MAX_GEN_ARGS)
    gen_error("Too many arguments for generator '%s' (%d; at most %d).", name, count,
              MAX_GEN_ARGS);
  const GenCall call{entry->name, args, count, table_name, places, &console};
  auto table = entry->run(call);
  table->name = table_name;
  return table;
}

void release_table(Wavetable* table) { delete table; }

double unit_random() {
  return static_cast<double>(saol_random()) / static_cast<double>(SAOL_RANDOM_MAX);
}

// Draws pass through a fixed buffer in chunks: n = 600 takes 256, 256 and 88. An n of 0 or less
// draws nothing.
void unit_randoms(double* out, int n) {
  uint32_t draws[256];
  for (int done = 0; done < n;) {
    const int chunk = n - done < 256 ? n - done : 256;
    saol_randoms(draws, chunk);
    for (int k = 0; k < chunk; ++k)
      out[done + k] = static_cast<double>(draws[k]) / static_cast<double>(SAOL_RANDOM_MAX);
    done += chunk;
  }
}
