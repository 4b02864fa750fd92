#pragma once
// The 512-point complex FFT of the convolution reverb, and the complex
// multiply-accumulate that does most of its work.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace audio::reverb {

struct Complex {
    float re = 0.0f;
    float im = 0.0f;
};

inline constexpr size_t FFT_SIZE = 512;
inline constexpr size_t BINS = FFT_SIZE / 2 + 1;  // bins of the transform of a real block

enum class FftDirection { Forward, Inverse };

// Entry k = exp(-2 pi i k / 512), computed in double; built once per process.
const std::array<Complex, FFT_SIZE / 2>& fft_twiddles();

// In-place radix-2 transform, unnormalised in both directions.
void fft512(std::span<Complex, FFT_SIZE> buffer, FftDirection direction);

// acc[i] += x[i] * h[i] for i < n.
using ComplexMac = void (*)(Complex* acc, const Complex* x, const Complex* h, size_t n);

enum class MacKernel { Portable, Avx2Fma };

// The kernels this processor can run, the portable one first.
std::vector<MacKernel> available_mac_kernels();
// A kernel this processor cannot run gives the portable one.
ComplexMac mac_kernel(MacKernel kernel);
// The fastest available kernel, chosen once.
ComplexMac best_mac_kernel();

}  // namespace audio::reverb
