// Judging sound by what a listener would hear: any file ffmpeg reads is
// decoded by ffmpeg (not by this library) into float samples per channel,
// then each channel's level at given frequencies and its signal-to-noise
// ratio against those tones are measured.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/process.h"

namespace zelo::test {

struct DecodedSound {
  int rate = 0;
  int channels = 0;
  std::string sampleFormat;  // as ffprobe names it: u8, s16 ...
  std::vector<std::vector<float>> channel;  // samples of each channel, -1..1
  std::string error;                         // why nothing was decoded
  size_t Frames() const { return channel.empty() ? 0 : channel[0].size(); }
  double Seconds() const { return rate > 0 ? double(Frames()) / rate : 0; }
};

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The first audio stream of `path` as ffmpeg decodes it, at its own rate and
// channel count.
inline DecodedSound DecodeWithFfmpeg(const std::string& path) {
  DecodedSound d;
  const std::string probe = RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,sample_fmt -of csv=p=0 " +
      ShellQuote(path) + " 2>/dev/null");
  char format[32] = "";
  if (std::sscanf(probe.c_str(), "%31[^,],%d,%d", format, &d.rate, &d.channels) != 3 || d.rate <= 0 ||
      d.channels <= 0) {
    d.error = "ffprobe finds no audio stream in " + path;
    d.rate = d.channels = 0;
    return d;
  }
  d.sampleFormat = format;
  const std::string raw = RunCommand("ffmpeg -v error -i " + ShellQuote(path) +
                                     " -map 0:a:0 -f f32le -acodec pcm_f32le - 2>/dev/null");
  const size_t frames = raw.size() / (sizeof(float) * size_t(d.channels));
  d.channel.assign(size_t(d.channels), std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < d.channels; ++c)
      std::memcpy(&d.channel[size_t(c)][i], raw.data() + (i * size_t(d.channels) + size_t(c)) * sizeof(float),
                  sizeof(float));
  return d;
}

// Peak amplitude of the sine at `frequency` in x[from, to), from a
// Hann-windowed single-bin transform (the window keeps other tones and
// the cut edges from leaking in).
inline double ToneAmplitude(const std::vector<float>& x, int rate, double frequency, size_t from, size_t to) {
  if (to > x.size()) to = x.size();
  if (to <= from + 1 || rate <= 0) return 0;
  const double n = double(to - from);
  double re = 0, im = 0, wsum = 0;
  for (size_t i = from; i < to; ++i) {
    const double k = double(i - from);
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * k / (n - 1));
    const double phase = 2 * M_PI * frequency * double(i) / rate;
    re += w * x[i] * std::cos(phase);
    im -= w * x[i] * std::sin(phase);
    wsum += w;
  }
  return 2 * std::hypot(re, im) / wsum;
}

inline double Db(double ratio) { return ratio > 0 ? 20 * std::log10(ratio) : -400; }

// Signal-to-noise ratio in dB of x[from, to) against the best fit of sines
// at the given frequencies (plus a constant): what is not those tones is
// noise, whether hiss, distortion, a wrong pitch or garbage.
inline double ToneSnrDb(const std::vector<float>& x, int rate, const std::vector<double>& freqs, size_t from,
                        size_t to) {
  if (to > x.size()) to = x.size();
  if (to <= from + 1 || rate <= 0) return -400;
  // Least squares over the basis {1, cos, sin per frequency} by the normal
  // equations; a handful of unknowns.
  const size_t m = 1 + 2 * freqs.size();
  std::vector<double> ata(m * m, 0), atb(m, 0), row(m);
  auto basis = [&](size_t i) {
    row[0] = 1;
    for (size_t f = 0; f < freqs.size(); ++f) {
      const double phase = 2 * M_PI * freqs[f] * double(i) / rate;
      row[1 + 2 * f] = std::cos(phase);
      row[2 + 2 * f] = std::sin(phase);
    }
  };
  for (size_t i = from; i < to; ++i) {
    basis(i);
    for (size_t a = 0; a < m; ++a) {
      atb[a] += row[a] * x[i];
      for (size_t b = 0; b < m; ++b) ata[a * m + b] += row[a] * row[b];
    }
  }
  // Gaussian elimination with partial pivoting.
  std::vector<double> coef = atb;
  for (size_t c = 0; c < m; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < m; ++r)
      if (std::fabs(ata[r * m + c]) > std::fabs(ata[p * m + c])) p = r;
    if (std::fabs(ata[p * m + c]) < 1e-12) return -400;
    for (size_t k = 0; k < m; ++k) std::swap(ata[c * m + k], ata[p * m + k]);
    std::swap(coef[c], coef[p]);
    for (size_t r = 0; r < m; ++r) {
      if (r == c) continue;
      const double f = ata[r * m + c] / ata[c * m + c];
      for (size_t k = c; k < m; ++k) ata[r * m + k] -= f * ata[c * m + k];
      coef[r] -= f * coef[c];
    }
  }
  for (size_t c = 0; c < m; ++c) coef[c] /= ata[c * m + c];
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    basis(i);
    double fit = 0;
    for (size_t a = 1; a < m; ++a) fit += coef[a] * row[a];
    const double residual = x[i] - fit - coef[0];
    signal += fit * fit;
    noise += residual * residual;
  }
  if (noise <= 0) return 400;
  return 10 * std::log10(signal / noise);
}

}  // namespace zelo::test
