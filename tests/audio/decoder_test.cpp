#include <gtest/gtest.h>

#include <memory>

#include "audio/decoder.h"
#include "audio/embedded_samples.h"
#include "audio/mixer.h"
#include "audio/audio_test_util.h"

namespace {

using audio::DecoderJob;
using audio::DecoderShared;
using audio::OpusSource;
using audio::OpusStream;
using audio::VoiceRing;
using audio::decoder::ActiveJobs;

OpusSource piano_60() {
    for (const auto& row : audio::EMBEDDED_SAMPLES) {
        if (row.instrument == "piano" && row.note == 60) return OpusSource::embedded(row.bytes);
    }
    ADD_FAILURE() << "no piano 60";
    return {};
}

DecoderJob job_for(OpusSource source) {
    auto stream = OpusStream::open(std::move(source));
    EXPECT_TRUE(stream);
    return DecoderJob{std::make_shared<VoiceRing>(), std::move(stream)};
}

uint64_t drain(VoiceRing& ring) {
    const uint64_t unread = ring.write.load() - ring.read.load();
    ring.read.store(ring.write.load());
    return unread;
}

TEST(Decoder, FillsEachRingToItsLeadAndTopsItUpAfterReads) {
    DecoderShared shared;
    auto job = job_for(piano_60());
    auto ring = job.ring;
    shared.queue(std::move(job));
    ActiveJobs active;
    active.adopt(shared);
    EXPECT_TRUE(shared.jobs.empty());
    active.pass(shared);
    EXPECT_GE(ring->unread(), audio::decoder::LEAD_SAMPLES);
    EXPECT_LE(ring->unread(), VoiceRing::CAPACITY);
    const uint64_t first = ring->write.load();
    active.pass(shared);
    EXPECT_EQ(ring->write.load(), first);  // already far enough ahead
    drain(*ring);
    active.pass(shared);
    EXPECT_GE(ring->unread(), audio::decoder::LEAD_SAMPLES);
    EXPECT_EQ(active.size(), 1u);
}

TEST(Decoder, ReleasedRingIsRetiredWithoutDecodingAndItsStreamPooled) {
    DecoderShared shared;
    auto job = job_for(piano_60());
    auto ring = job.ring;
    ring->released.store(true);
    shared.queue(std::move(job));
    ActiveJobs active;
    active.adopt(shared);
    active.pass(shared);
    EXPECT_EQ(active.size(), 0u);
    EXPECT_EQ(ring->write.load(), 0u);
    EXPECT_EQ(shared.pool.size(), 1u);
    EXPECT_EQ(ring.use_count(), 1);
}

TEST(Decoder, ShortRecordingIsDecodedWholeAndRetiredAtOnce) {
    const auto bytes = std::make_shared<const std::vector<uint8_t>>(audio_test::read_fixture("engine/short.opus"));
    uint64_t expected = 0;
    {
        auto reference = OpusStream::open(OpusSource::shared(bytes));
        ASSERT_TRUE(reference);
        do {
            expected += reference->pending().size();
        } while (reference->decode_next_packet());
    }
    ASSERT_LT(expected, VoiceRing::CAPACITY);

    DecoderShared shared;
    auto job = job_for(OpusSource::shared(bytes));
    auto ring = job.ring;
    shared.queue(std::move(job));
    ActiveJobs active;
    active.adopt(shared);
    active.pass(shared);
    EXPECT_EQ(active.size(), 0u);
    EXPECT_TRUE(ring->finished.load());
    EXPECT_EQ(ring->unread(), expected);
    EXPECT_EQ(shared.pool.size(), 1u);

    // The voice still plays every sample before it ends.
    audio::Mixer mixer;
    audio::Voice voice;
    voice.source = audio::RingHandle(ring);
    mixer.voices.push_back(std::move(voice));
    std::vector<float> out(expected + 2);
    mixer.render(out, 1.0f);
    EXPECT_TRUE(mixer.voices.empty());
    EXPECT_EQ(ring->read.load(), expected);
}

TEST(Decoder, PoolKeepsAtMostSixteenStreams) {
    DecoderShared shared;
    for (int i = 0; i < 17; ++i) {
        auto job = job_for(piano_60());
        job.ring->released.store(true);
        shared.queue(std::move(job));
    }
    ActiveJobs active;
    active.adopt(shared);
    active.pass(shared);
    EXPECT_EQ(active.size(), 0u);
    EXPECT_EQ(shared.pool.size(), DecoderShared::POOL_LIMIT);
    auto taken = shared.take_pooled();
    EXPECT_TRUE(taken);
    EXPECT_EQ(shared.pool.size(), DecoderShared::POOL_LIMIT - 1);
}

TEST(Decoder, RetiringMovesTheLastJobIntoTheGap) {
    DecoderShared shared;
    std::vector<std::shared_ptr<VoiceRing>> rings;
    for (int i = 0; i < 3; ++i) {
        auto job = job_for(piano_60());
        rings.push_back(job.ring);
        shared.queue(std::move(job));
    }
    rings[0]->released.store(true);
    ActiveJobs active;
    active.adopt(shared);
    active.pass(shared);
    EXPECT_EQ(active.size(), 2u);
    // The job moved into the gap is still fed in the same pass.
    EXPECT_GE(rings[1]->unread(), audio::decoder::LEAD_SAMPLES);
    EXPECT_GE(rings[2]->unread(), audio::decoder::LEAD_SAMPLES);
}

TEST(Decoder, WakeEventIsAutoResetAndKeepsAnEarlySignal) {
    audio::WakeEvent event;
    event.signal();
    EXPECT_TRUE(event.wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(event.wait_for(std::chrono::milliseconds(0)));
}

}  // namespace
