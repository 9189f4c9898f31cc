// Measuring a processed signal for clicks: a two-tone 16-bit stereo input,
// an eighth-order 4 kHz high-pass and its peak, and the largest step from
// one sample to the next. Shared by the pass tests and the filter's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace signal_check {

constexpr double kPi = 3.14159265358979323846;

// 16-bit stereo: a 1 kHz sine at -12 dBFS on the left, 1.5 kHz at -12 dBFS
// on the right, so routing changes have something to move.
inline std::vector<uint8_t> TwoTones(uint32_t frames, double rate) {
    std::vector<uint8_t> out(size_t(frames) * 4);
    const double amplitude = 32768.0 / 4.0;
    for (uint32_t n = 0; n < frames; ++n) {
        const double t = double(n) / rate;
        const int32_t l = int32_t(std::lround(amplitude * std::sin(2 * kPi * 1000 * t)));
        const int32_t r = int32_t(std::lround(amplitude * std::sin(2 * kPi * 1500 * t + 1.0)));
        out[n * 4 + 0] = uint8_t(l);
        out[n * 4 + 1] = uint8_t(l >> 8);
        out[n * 4 + 2] = uint8_t(r);
        out[n * 4 + 3] = uint8_t(r >> 8);
    }
    return out;
}

// One channel of 16-bit stereo bytes.
inline std::vector<double> Channel(const std::vector<uint8_t>& bytes, int channel) {
    std::vector<double> one;
    for (size_t i = size_t(channel) * 2; i + 1 < bytes.size(); i += 4)
        one.push_back(int16_t(uint16_t(bytes[i] | (bytes[i + 1] << 8))));
    return one;
}

// Eighth-order Butterworth high-pass at 4 kHz (four biquads, double): what
// remains of a steady 1 kHz tone is below -90 dBFS, so a click stands out.
inline std::vector<double> HighPass(const std::vector<double>& x, double rate) {
    std::vector<double> y = x;
    const double qs[] = {0.50979558, 0.60134489, 0.89997622, 2.5629154};
    for (double q : qs) {
        const double w = 2 * kPi * 4000.0 / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
        const double a0 = 1 + alpha;
        const double b0 = (1 + c) / 2 / a0, b1 = -(1 + c) / a0, b2 = b0, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

// Peak of the high-passed signal in dBFS, once the filter has settled
// (after 50 ms).
inline double ResidualPeakDb(const std::vector<double>& x, double rate) {
    const std::vector<double> y = HighPass(x, rate);
    double peak = 1e-9;
    for (size_t i = size_t(rate / 20); i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
    return 20 * std::log10(peak / 32768.0);
}

inline double LargestStep(const std::vector<double>& x, size_t from = 1, size_t to = SIZE_MAX) {
    double step = 0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        step = std::max(step, std::fabs(x[i] - x[i - 1]));
    return step;
}

}  // namespace signal_check
