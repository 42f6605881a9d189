// Frequency analysis of recorded samples for the sound tests: a Hann-windowed power spectrum by a
// radix-2 FFT, and questions about bands of it.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace torvane::test {

class Spectrum {
 public:
  // The power spectrum of the last `size` (a power of two) samples of `x`, sampled at `rate`.
  Spectrum(const std::vector<float>& x, size_t size, double rate) : rate_(rate), size_(size) {
    std::vector<std::complex<double>> a(size);
    const size_t start = x.size() >= size ? x.size() - size : 0;
    for (size_t i = 0; i < size && start + i < x.size(); ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(size - 1));
      a[i] = double(x[start + i]) * w;
    }
    fft(a);
    power_.resize(size / 2);
    for (size_t k = 0; k < size / 2; ++k) power_[k] = std::norm(a[k]);
  }

  double bin_hz() const { return rate_ / double(size_); }
  // The frequency of the strongest bin between lo and hi (Hz), refined between its neighbours.
  double peak(double lo, double hi) const {
    size_t best = bin(lo);
    for (size_t k = bin(lo); k <= bin(hi); ++k)
      if (power_[k] > power_[best]) best = k;
    const double l = std::log(power_[best - 1] + 1e-30), c = std::log(power_[best] + 1e-30), r = std::log(power_[best + 1] + 1e-30);
    const double shift = 0.5 * (l - r) / (l - 2.0 * c + r);
    return (double(best) + (std::isfinite(shift) ? shift : 0.0)) * bin_hz();
  }
  // Power summed over lo..hi Hz.
  double energy(double lo, double hi) const {
    double sum = 0.0;
    for (size_t k = bin(lo); k <= bin(hi); ++k) sum += power_[k];
    return sum;
  }

 private:
  size_t bin(double hz) const {
    const double k = std::round(hz / bin_hz());
    return size_t(std::clamp(k, 1.0, double(power_.size() - 2)));
  }
  static void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
      size_t bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
      const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / double(len));
      for (size_t i = 0; i < n; i += len) {
        std::complex<double> t(1.0);
        for (size_t j = 0; j < len / 2; ++j, t *= w) {
          const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * t;
          a[i + j] = u + v;
          a[i + j + len / 2] = u - v;
        }
      }
    }
  }

  double rate_;
  size_t size_;
  std::vector<double> power_;
};

}  // namespace torvane::test
