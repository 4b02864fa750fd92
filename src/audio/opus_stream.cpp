/*
 * Pulls packets out of the Ogg bytes and decodes them into one PCM buffer, of which the part
 * between consumed_ and decoded_ is still to be handed on. Opening and resetting both end in
 * read_header, which takes the pre-skip from the first packet and then decodes up to the first
 * samples that survive it. Each successful decode overwrites the buffer, so pending samples have
 * to be consumed before the next call.
 */
#include "audio/opus_stream.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

constexpr size_t OPUS_HEAD_MIN_SIZE = 12;
constexpr size_t PRE_SKIP_OFFSET = 10;
constexpr int MAX_FRAMES = static_cast<int>(OpusStream::PCM_SAMPLES / OpusStream::CHANNELS);

bool starts_with(const std::vector<uint8_t>& packet, const char (&tag)[9]) {
    return packet.size() >= 8 && std::memcmp(packet.data(), tag, 8) == 0;
}

}  // namespace

void OpusStream::DecoderDeleter::operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }

OpusStream::OpusStream(OpusSource source, OpusDecoder* decoder)
    : source_(std::move(source)), decoder_(decoder) {
    packet_.reserve(PACKET_CAPACITY);
}

OpusStream::~OpusStream() = default;

std::unique_ptr<OpusStream> OpusStream::open(OpusSource source) {
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(SAMPLE_RATE, CHANNELS, &error);
    if (decoder == nullptr || error != OPUS_OK) {
        if (decoder != nullptr) opus_decoder_destroy(decoder);
        return nullptr;
    }
    // The stream owns the decoder from here on, so a refused header frees both.
    std::unique_ptr<OpusStream> stream(new OpusStream(std::move(source), decoder));
    if (!stream->read_header()) return nullptr;
    return stream;
}

bool OpusStream::reset(OpusSource source) {
    source_ = std::move(source);
    // The reader's offsets belong to the old source and the decoder's history to the old
    // recording; both must be cleared before read_header reads again.
    reader_.reset();
    opus_decoder_ctl(decoder_.get(), OPUS_RESET_STATE);
    decoded_ = 0;
    consumed_ = 0;
    pre_skip_left_ = 0;
    end_ = false;
    return read_header();
}

bool OpusStream::read_header() {
    if (!reader_.next_packet(source_.bytes(), packet_)) return false;
    if (!starts_with(packet_, "OpusHead") || packet_.size() < OPUS_HEAD_MIN_SIZE) return false;
    // Little-endian count of frames to discard: bytes 0x38 0x01 give 0x138, or 312.
    pre_skip_left_ = static_cast<uint64_t>(packet_[PRE_SKIP_OFFSET]) |
                     static_cast<uint64_t>(packet_[PRE_SKIP_OFFSET + 1]) << 8;
    return decode_next_packet();
}

bool OpusStream::decode_next_packet() {
    if (end_) return false;
    for (;;) {
        if (!reader_.next_packet(source_.bytes(), packet_)) {
            end_ = true;
            return false;
        }
        // Comment headers, and identification headers of a chained stream,
        // never reach the decoder.
        if (packet_.empty() || starts_with(packet_, "OpusTags") || starts_with(packet_, "OpusHead")) continue;
        // opus_decode takes the length as a 32-bit int; Ogg allows longer packets.
        if (packet_.size() > static_cast<size_t>(INT32_MAX)) continue;

        const int frames = opus_decode(decoder_.get(), packet_.data(), static_cast<opus_int32>(packet_.size()),
                                       pcm_.data(), MAX_FRAMES, 0);
        if (frames <= 0) continue;  // packets libopus refuses are skipped one by one

        const uint64_t n = static_cast<uint64_t>(frames);
        decoded_ = n * CHANNELS;
        consumed_ = 0;
        if (pre_skip_left_ == 0) return true;
        // The pre-skip can span packets: with 312 left and 120-frame packets, two are dropped
        // whole, then 72 frames of the third, so consumed_ starts at 144 and 96 samples stay
        // pending.
        const uint64_t dropped = std::min(n, pre_skip_left_);
        pre_skip_left_ -= dropped;
        consumed_ = dropped * CHANNELS;
        if (dropped < n) return true;
    }
}

}  // namespace audio
