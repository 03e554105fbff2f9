// Peak signal-to-noise ratio of two pictures as equally long byte strings.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace zelo::test {

// In dB; 99 for equal strings, 0 for strings of different or no length.
inline double Psnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

}  // namespace zelo::test
