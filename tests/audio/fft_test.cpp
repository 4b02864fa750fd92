/*
 * Checks the 512-point transform, its twiddle table and the multiply-accumulate kernels against
 * slow double-precision references computed here. Fixed seeds keep the random inputs the same from
 * run to run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "audio/fft.h"

namespace {

using audio::reverb::Complex;
using audio::reverb::FFT_SIZE;
using audio::reverb::FftDirection;

// Sums all inputs directly for each output bin. Neither direction is scaled, so the inverse under
// test must leave out the 1/N factor too.
std::vector<std::complex<double>> naive_dft(const std::array<Complex, FFT_SIZE>& in, FftDirection direction) {
    const double sign = direction == FftDirection::Forward ? -1.0 : 1.0;
    std::vector<std::complex<double>> out(FFT_SIZE);
    for (size_t k = 0; k < FFT_SIZE; ++k) {
        std::complex<double> sum = 0;
        for (size_t n = 0; n < FFT_SIZE; ++n) {
            // Whole turns do not change the root, so k * n is reduced first to keep the angle
            // small and precise: 511 * 511 = 261121 becomes 1.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(k * n % FFT_SIZE) / FFT_SIZE;
            sum += std::complex<double>(in[n].re, in[n].im) * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

TEST(Fft512, MatchesNaiveDftBothWays) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (auto direction : {FftDirection::Forward, FftDirection::Inverse}) {
        std::array<Complex, FFT_SIZE> buffer;
        for (auto& c : buffer) c = Complex{dist(rng), dist(rng)};
        // Must come before fft512, which overwrites its input with the result.
        const auto expected = naive_dft(buffer, direction);
        audio::reverb::fft512(buffer, direction);
        double worst = 0;
        for (size_t k = 0; k < FFT_SIZE; ++k) {
            worst = std::max(worst, std::abs(std::complex<double>(buffer[k].re, buffer[k].im) - expected[k]));
        }
        // Bins are of order sqrt(512) ~ 23; float rounding over 9 stages stays far below 1e-3.
        EXPECT_LT(worst, 1e-3) << (direction == FftDirection::Forward ? "forward" : "inverse");
    }
}

TEST(Fft512, TwiddlesAreUnitRootsOf512) {
    const auto& w = audio::reverb::fft_twiddles();
    EXPECT_FLOAT_EQ(w[0].re, 1.0f);
    EXPECT_FLOAT_EQ(w[0].im, 0.0f);
    // Entry k is exp(-2 * pi * i * k / 512), so 128 is a quarter turn and 64 an eighth. The cosine
    // of a quarter turn may round to a tiny non-zero value, which a comparison in float steps
    // would reject, hence the absolute tolerance.
    EXPECT_NEAR(w[128].re, 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(w[128].im, -1.0f);
    EXPECT_FLOAT_EQ(w[64].re, static_cast<float>(std::cos(-std::numbers::pi / 4)));
    EXPECT_FLOAT_EQ(w[64].im, static_cast<float>(std::sin(-std::numbers::pi / 4)));
}

// Every kernel this machine runs gets the same cases, lengths around the
// vector widths included.
TEST(ComplexMac, EveryKernelMatchesDoublePrecision) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    for (auto kernel : audio::reverb::available_mac_kernels()) {
        const auto mac = audio::reverb::mac_kernel(kernel);
        for (size_t n : {1u, 3u, 4u, 7u, 8u, 9u, 16u, 257u}) {
            SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << " n " << n);
            std::vector<Complex> acc(n), x(n), h(n);
            for (size_t i = 0; i < n; ++i) {
                acc[i] = {dist(rng), dist(rng)};
                x[i] = {dist(rng), dist(rng)};
                h[i] = {dist(rng), dist(rng)};
            }
            std::vector<Complex> expected(n);
            for (size_t i = 0; i < n; ++i) {
                // Taken from acc before the kernel adds to it in place, and rounded to float only
                // once at the end.
                const auto e = std::complex<double>(acc[i].re, acc[i].im) +
                               std::complex<double>(x[i].re, x[i].im) * std::complex<double>(h[i].re, h[i].im);
                expected[i] = {static_cast<float>(e.real()), static_cast<float>(e.imag())};
            }
            // Values past n must stay untouched.
            acc.push_back({42.0f, 42.0f});
            // Pointers are fetched after push_back, which may reallocate acc. x and h hold exactly
            // n elements, so a kernel must not load past n there either.
            mac(acc.data(), x.data(), h.data(), n);
            for (size_t i = 0; i < n; ++i) {
                // Inputs lie within 2, so a component reaches at most 2 + 4 + 4 = 10, where floats
                // are about 1e-6 apart; the tolerance allows some ten such steps.
                EXPECT_NEAR(acc[i].re, expected[i].re, 1e-5f) << i;
                EXPECT_NEAR(acc[i].im, expected[i].im, 1e-5f) << i;
            }
            EXPECT_EQ(acc[n].re, 42.0f);
        }
    }
}

}  // namespace
