/*
 * Transforms 512 complex values in place and multiplies spectra bin by bin into an accumulator.
 * fft512 reorders the buffer with a bit-reversal table, then runs nine rounds of butterflies with
 * factors from the shared twiddle table. The accumulate step exists as a plain loop and, on x86,
 * as an AVX2 version that may run only after the processor check mac_kernel makes. Tables and
 * chosen kernel are local statics, built once on first use, which C++ guards against concurrent
 * callers.
 */
#include "audio/fft.h"

#include <cmath>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define ZV_HAVE_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace audio::reverb {

namespace {

// Must stay the base-2 logarithm of FFT_SIZE (2^9 = 512), or reverse_bits gives wrong indices.
constexpr unsigned FFT_BITS = 9;

// Shifts bits out at the bottom of value and in at the bottom of out, so 1 becomes 256 and 3
// becomes 384.
unsigned reverse_bits(unsigned value) {
    unsigned out = 0;
    for (unsigned bit = 0; bit < FFT_BITS; ++bit) {
        out = (out << 1) | (value & 1u);
        value >>= 1;
    }
    return out;
}

const std::array<uint16_t, FFT_SIZE>& bit_reversal() {
    static const std::array<uint16_t, FFT_SIZE> table = [] {
        std::array<uint16_t, FFT_SIZE> t{};
        for (unsigned i = 0; i < FFT_SIZE; ++i) t[i] = static_cast<uint16_t>(reverse_bits(i));
        return t;
    }();
    return table;
}

void mac_portable(Complex* acc, const Complex* x, const Complex* h, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float xr = x[i].re, xi = x[i].im, hr = h[i].re, hi = h[i].im;
        acc[i].re += xr * hr - xi * hi;
        acc[i].im += xr * hi + xi * hr;
    }
}

#if ZV_HAVE_X86_KERNELS
// Four interleaved complex values per 256-bit register: the products are
// formed as x * (hr, hr) -/+ swap(x) * (hi, hi) with one fmaddsub.
__attribute__((target("avx2,fma"))) inline __m256 complex_mul_avx(__m256 x, __m256 h) {
    const __m256 h_re = _mm256_moveldup_ps(h);
    const __m256 h_im = _mm256_movehdup_ps(h);
    const __m256 x_swapped = _mm256_permute_ps(x, 0xB1);
    // Even lanes subtract and odd lanes add, giving xr * hr - xi * hi and xi * hr + xr * hi side
    // by side.
    return _mm256_fmaddsub_ps(x, h_re, _mm256_mul_ps(x_swapped, h_im));
}

__attribute__((target("avx2,fma"))) void mac_avx2_fma(Complex* acc, const Complex* x, const Complex* h, size_t n) {
    float* a = &acc[0].re;
    const float* xf = &x[0].re;
    const float* hf = &h[0].re;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 p0 = complex_mul_avx(_mm256_loadu_ps(xf + 2 * i), _mm256_loadu_ps(hf + 2 * i));
        const __m256 p1 = complex_mul_avx(_mm256_loadu_ps(xf + 2 * i + 8), _mm256_loadu_ps(hf + 2 * i + 8));
        _mm256_storeu_ps(a + 2 * i, _mm256_add_ps(_mm256_loadu_ps(a + 2 * i), p0));
        _mm256_storeu_ps(a + 2 * i + 8, _mm256_add_ps(_mm256_loadu_ps(a + 2 * i + 8), p1));
    }
    for (; i + 4 <= n; i += 4) {
        const __m256 p = complex_mul_avx(_mm256_loadu_ps(xf + 2 * i), _mm256_loadu_ps(hf + 2 * i));
        _mm256_storeu_ps(a + 2 * i, _mm256_add_ps(_mm256_loadu_ps(a + 2 * i), p));
    }
    // Takes the zero to three values left over: for n = 257 the first loop covers 256 and one
    // remains.
    mac_portable(acc + i, x + i, h + i, n - i);
}

bool cpu_has_avx2_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

}  // namespace

const std::array<Complex, FFT_SIZE / 2>& fft_twiddles() {
    static const std::array<Complex, FFT_SIZE / 2> table = [] {
        std::array<Complex, FFT_SIZE / 2> t{};
        const double pi = std::acos(-1.0);
        for (size_t k = 0; k < t.size(); ++k) {
            const double angle = -2.0 * pi * static_cast<double>(k) / static_cast<double>(FFT_SIZE);
            t[k] = Complex{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
        return t;
    }();
    return table;
}

void fft512(std::span<Complex, FFT_SIZE> buffer, FftDirection direction) {
    const auto& reversal = bit_reversal();
    for (size_t i = 0; i < FFT_SIZE; ++i) {
        const size_t j = reversal[i];
        // Reversal is its own inverse, so each pair is swapped only from its lower index; a second
        // swap would undo the first.
        if (i < j) std::swap(buffer[i], buffer[j]);
    }
    const auto& twiddles = fft_twiddles();
    // The table holds forward factors; negating im gives the conjugates the inverse needs. A
    // forward and an inverse pass together scale the data by 512.
    const float sign = direction == FftDirection::Inverse ? -1.0f : 1.0f;
    for (size_t span = 2; span <= FFT_SIZE; span *= 2) {
        const size_t half = span / 2;
        // The table is laid out for the full 512 points, so a span of 8 uses entries 0, 64, 128
        // and 192.
        const size_t stride = FFT_SIZE / span;
        for (size_t group = 0; group < FFT_SIZE; group += span) {
            for (size_t j = 0; j < half; ++j) {
                const Complex w{twiddles[j * stride].re, sign * twiddles[j * stride].im};
                Complex& a = buffer[group + j];
                Complex& b = buffer[group + j + half];
                const Complex t{w.re * b.re - w.im * b.im, w.re * b.im + w.im * b.re};
                // b is written before a because both results need the old a.
                b = Complex{a.re - t.re, a.im - t.im};
                a = Complex{a.re + t.re, a.im + t.im};
            }
        }
    }
}

std::vector<MacKernel> available_mac_kernels() {
    std::vector<MacKernel> kernels{MacKernel::Portable};
#if ZV_HAVE_X86_KERNELS
    if (cpu_has_avx2_fma()) kernels.push_back(MacKernel::Avx2Fma);
#endif
    return kernels;
}

ComplexMac mac_kernel(MacKernel kernel) {
#if ZV_HAVE_X86_KERNELS
    static const bool avx2_fma = cpu_has_avx2_fma();
    if (kernel == MacKernel::Avx2Fma && avx2_fma) return mac_avx2_fma;
#endif
    (void)kernel;
    return mac_portable;
}

ComplexMac best_mac_kernel() {
    // Relies on available_mac_kernels listing its kernels from slowest to fastest.
    static const ComplexMac best = mac_kernel(available_mac_kernels().back());
    return best;
}

}  // namespace audio::reverb
