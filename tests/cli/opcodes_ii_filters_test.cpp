// Filters and delay lines played by small orchestras: the impulse and step
// responses that `adump` prints, against references computed here from the
// filters' defining equations.
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "opcodes_ii_support.h"
#include "support/difference_equation.h"

namespace {

constexpr double SR = 8000;  // krate 1000: 8 samples per period
constexpr double PI = std::numbers::pi;
constexpr double SCALE = 1000;  // the orchestra prints 1000 y for more digits

using Signal = std::vector<double>;

Signal section(double a0, double a1, double a2, double b1, double b2, const Signal& x) {
  return difference({a0, a1, a2}, {1, b1, b2}, x);
}

struct Case {
  std::string call;                          // SAOL expression of x
  std::function<Signal(const Signal&)> ref;  // its output for an input
};

std::vector<Case> cases() {
  const double r2 = std::sqrt(2.0);
  std::vector<Case> c;
  c.push_back({"hipass(x, 1000)", [=](const Signal& x) {
                 const double k = std::tan(PI * 1000 / SR);
                 const double a0 = 1 / (1 + r2 * k + k * k);
                 return section(a0, -2 * a0, a0, 2 * (k * k - 1) * a0, (1 - r2 * k + k * k) * a0, x);
               }});
  c.push_back({"lopass(x, 500)", [=](const Signal& x) {
                 const double k = 1 / std::tan(PI * 500 / SR);
                 const double a0 = 1 / (1 + r2 * k + k * k);
                 return section(a0, 2 * a0, a0, 2 * (1 - k * k) * a0, (1 - r2 * k + k * k) * a0, x);
               }});
  c.push_back({"bandpass(x, 1000, 400)", [=](const Signal& x) {
                 const double k = 1 / std::tan(PI * 400 / SR);
                 const double d = 2 * std::cos(2 * PI * 1000 / SR);
                 const double a0 = 1 / (k + 1);
                 return section(a0, 0, -a0, -k * d * a0, (k - 1) * a0, x);
               }});
  c.push_back({"bandstop(x, 1000, 400)", [=](const Signal& x) {
                 const double k = std::tan(PI * 400 / SR);
                 const double d = 2 * std::cos(2 * PI * 1000 / SR);
                 const double a0 = 1 / (k + 1);
                 return section(a0, -d * a0, a0, -d * a0, (1 - k) * a0, x);
               }});
  c.push_back({"biquad(x, 0.5, 0.25, -0.125, -0.5, 0.25)", [](const Signal& x) {
                 return section(0.5, 0.25, -0.125, -0.5, 0.25, x);
               }});
  // fir and firt: b0 on the current input, then b2 on the previous, b1 on
  // the one before (the oldest of the line).
  c.push_back({"fir(x, 0.5, 0.25, -0.125)",
               [](const Signal& x) { return difference({0.5, -0.125, 0.25}, {1}, x); }});
  c.push_back({"firt(x, coeffs, 3)",
               [](const Signal& x) { return difference({0.5, -0.125, 0.25}, {1}, x); }});
  // iir(x, b0, a1, b1): w = x + a1 w[-1], y = b0 w + b1 w[-1].
  c.push_back({"iir(x, 1, 0.5, 0.25)",
               [](const Signal& x) { return difference({1, 0.25}, {1, -0.5}, x); }});
  // iirt(x, a, b, 2): w = x + a[1] w[-1]; b[0] weights w[-1] and b[1] the
  // new w.
  c.push_back({"iirt(x, fb, ff, 2)", [](const Signal& x) {
                 Signal y(x.size());
                 double previous = 0;
                 for (size_t t = 0; t < x.size(); ++t) {
                   const double w = x[t] + 0.5 * previous;  // a = {0, 0.5}
                   y[t] = 1.0 * previous + 0.25 * w;        // b = {1, 0.25}
                   previous = w;
                 }
                 return y;
               }});
  c.push_back({"delay(x, 0.00025)", [](const Signal& x) { return difference({0, 0, 1}, {1}, x); }});
  c.push_back({"delay1(x)", [](const Signal& x) { return difference({0, 1}, {1}, x); }});
  // comb: y = g (x + y[-3]); allpass: y = -g x + x[-2] + g y[-2].
  c.push_back({"comb(x, 0.000375, 0.5)",
               [](const Signal& x) { return difference({0.5}, {1, 0, 0, -0.5}, x); }});
  c.push_back({"allpass(x, 0.00025, 0.5)",
               [](const Signal& x) { return difference({-0.5, 0, 1}, {1, 0, -0.5}, x); }});
  return c;
}

std::string orchestra(const std::string& input) {
  std::string dumped;
  for (const Case& c : cases()) dumped += (dumped.empty() ? "" : ", ") + ("1000 * " + c.call);
  return "global { srate 8000; krate 1000; outchannels 1; }\n"
         "instr t() {\n"
         "  asig x, s;\n"
         "  table coeffs(data, 3, 0.5, 0.25, -0.125);\n"
         "  table fb(data, 2, 0, 0.5);\n"
         "  table ff(data, 2, 1, 0.25);\n"
         "  x = " + input + ";\n"
         "  s = 1;\n"
         "  adump(" + dumped + ");\n"
         "}\n";
}

TEST(FiltersAndDelaysEndToEnd, ImpulseAndStepResponses) {
  struct Input {
    std::string name;
    std::string saol;  // s is 0 at the first sample only
    Signal (*make)(size_t);
  };
  const std::vector<Input> inputs = {
      {"impulse", "1 - s", [](size_t n) { Signal v(n, 0.0); v[0] = 1; return v; }},
      {"step", "1", [](size_t n) { return Signal(n, 1.0); }},
  };
  for (const Input& in : inputs) {
    const RunResult r = render("filters_" + in.name, orchestra(in.saol), "0 t 0.004\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::vector<double>> rows = dump_rows(r.out, "ADUMP");
    ASSERT_GE(rows.size(), 32u) << r.out;  // four periods at least
    const Signal x = in.make(rows.size());
    const std::vector<Case> all = cases();
    for (size_t k = 0; k < all.size(); ++k) {
      const Signal want = all[k].ref(x);
      for (size_t t = 0; t < rows.size(); ++t) {
        ASSERT_EQ(rows[t].size(), all.size()) << r.out;
        EXPECT_NEAR(rows[t][k], SCALE * want[t], 1e-4)
            << all[k].call << ", " << in.name << ", sample " << t;
      }
    }
  }
}

}  // namespace
