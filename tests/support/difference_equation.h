// A direct-form-I difference equation, the reference response the filter
// tests compare against.
#pragma once

#include <cstddef>
#include <vector>

// y[t] = sum b[m] x[t-m] - sum_{m>=1} a[m] y[t-m], a[0] = 1.
inline std::vector<double> difference(const std::vector<double>& b, const std::vector<double>& a,
                                      const std::vector<double>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t t = 0; t < x.size(); ++t) {
    double v = 0;
    for (std::size_t m = 0; m < b.size() && m <= t; ++m) v += b[m] * x[t - m];
    for (std::size_t m = 1; m < a.size() && m <= t; ++m) v -= a[m] * y[t - m];
    y[t] = v;
  }
  return y;
}
