// Measuring a steady tone in a processed signal: its amplitude by a
// least-squares fit, and its harmonic distortion. Shared by the pass tests
// and the filter's.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tone_measure {

constexpr double kPi = 3.14159265358979323846;

// The amplitude of the tone at frequency in x[from..], fitting a cos + b sin
// (exact for a steady sine, whatever the window).
inline double ToneAmplitude(const std::vector<double>& x, size_t from, double rate, double frequency) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t n = from; n < x.size(); ++n) {
        const double c = std::cos(2.0 * kPi * frequency * double(n) / rate);
        const double s = std::sin(2.0 * kPi * frequency * double(n) / rate);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    return std::hypot(a, b);
}

// Harmonics 2..10 against the fundamental, in dB, over x[from..from+length),
// which must hold a whole number of periods.
inline double ThdDb(const std::vector<double>& x, size_t from, size_t length, double rate, double frequency) {
    auto power = [&](double f) {
        double re = 0, im = 0;
        for (size_t n = 0; n < length; ++n) {
            re += x[from + n] * std::cos(2.0 * kPi * f * double(n) / rate);
            im += x[from + n] * std::sin(2.0 * kPi * f * double(n) / rate);
        }
        return re * re + im * im;
    };
    double harmonics = 0;
    for (int k = 2; k <= 10; ++k)
        if (k * frequency < rate / 2) harmonics += power(k * frequency);
    return 10.0 * std::log10(harmonics / power(frequency));
}

}  // namespace tone_measure
