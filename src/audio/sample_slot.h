#pragma once
// The recording of one note of one instrument. Copies share the data, so a
// voice that keeps a copy keeps its samples alive even after the bank slot
// is replaced.

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace audio {

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;
// Interleaved stereo signed 16-bit at 48000 Hz; length = frames * 2.
using SharedPcm = std::shared_ptr<const std::vector<int16_t>>;

class SampleSlot {
public:
    enum class Kind { Empty, Embedded, OggFile, Pcm };

    SampleSlot() = default;
    // Built-in Ogg Opus bytes in static storage.
    static SampleSlot embedded(std::span<const uint8_t> bytes) { return SampleSlot(Data(bytes)); }
    // The bytes of a custom Ogg Opus file.
    static SampleSlot ogg_file(SharedBytes bytes) { return SampleSlot(Data(std::in_place_index<2>, std::move(bytes))); }
    // The samples of a custom WAV file.
    static SampleSlot pcm(SharedPcm samples) { return SampleSlot(Data(std::in_place_index<3>, std::move(samples))); }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool empty() const { return kind() == Kind::Empty; }

    // The Ogg Opus bytes of an Embedded or OggFile slot; empty otherwise.
    std::span<const uint8_t> ogg_bytes() const {
        if (const auto* view = std::get_if<1>(&data_)) return *view;
        if (const auto* file = std::get_if<2>(&data_)) return *file ? std::span<const uint8_t>(**file) : std::span<const uint8_t>();
        return {};
    }
    const SharedBytes& ogg_file_bytes() const {
        static const SharedBytes none;
        const auto* file = std::get_if<2>(&data_);
        return file ? *file : none;
    }
    const SharedPcm& pcm_samples() const {
        static const SharedPcm none;
        const auto* samples = std::get_if<3>(&data_);
        return samples ? *samples : none;
    }

private:
    using Data = std::variant<std::monostate, std::span<const uint8_t>, SharedBytes, SharedPcm>;
    explicit SampleSlot(Data data) : data_(std::move(data)) {}

    Data data_;
};

}  // namespace audio
