// Reassembly shapes, observed through a real framer: every frame's message id
// is its index in the stream, so the order of delivery shows in the ids.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "capture/reassembler.h"
#include "tools/game_frame.h"
#include "tools/recording_sink.h"

namespace {

using capture::TcpReassembler;
using testtools::RecordingSink;

// Sixteen frames of 22 bytes give 352 bytes in all, which is the upper limit for the offsets the
// cases use.
constexpr size_t FRAME_COUNT = 16;
constexpr size_t BODY_SIZE = 12;
constexpr size_t FRAME_SIZE = 8 + 2 + BODY_SIZE;
constexpr uint32_t FLOW_ID = 77;

// Frames 0 to 15 back to back; frame i has message id i and a body of i's.
const std::vector<uint8_t>& stream() {
    // Built once and kept for the whole run, so the spans the tests cut from it stay valid.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < FRAME_COUNT; ++i) {
            // The repeated index lets the test check a delivered body against its message id, so
            // bytes mixed up between frames would show.
            std::vector<uint8_t> body(BODY_SIZE, static_cast<uint8_t>(i));
            auto f = testtools::game_frame(static_cast<uint16_t>(i), body);
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    }();
    return bytes;
}

// Bytes [from, to) of the stream, sent with sequence number
// base + from + shift.
struct Send {
    size_t from;
    size_t to;
    uint64_t now = 1000;
    // Signed and 64 bits wide: the cases move segments back by more than 1 MiB and ahead by 2^31,
    // and the latter does not fit an int32_t.
    int64_t shift = 0;
};

Send frame(size_t i, uint64_t now = 1000) { return {i * FRAME_SIZE, (i + 1) * FRAME_SIZE, now}; }
Send frames(size_t first, size_t last, uint64_t now = 1000) {
    return {first * FRAME_SIZE, (last + 1) * FRAME_SIZE, now};
}

// The segments share one time, so a gap in such a case can be given up by the count of waiting
// segments but not by the clock.
std::vector<Send> in_turn(std::initializer_list<size_t> order, uint64_t now = 1000) {
    std::vector<Send> out;
    for (size_t i : order) out.push_back(frame(i, now));
    return out;
}

// Both ends are included: ids(0, 0) is {0}, and ids(2, 14) has 13 entries.
std::vector<uint16_t> ids(size_t first, size_t last) {
    std::vector<uint16_t> out;
    for (size_t i = first; i <= last; ++i) out.push_back(static_cast<uint16_t>(i));
    return out;
}

std::vector<uint16_t> join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ReassemblyCase {
    std::string name;
    uint32_t base;
    std::vector<Send> sends;
    std::vector<uint16_t> delivered;
    // Segments still held back after the last send. The default demands that a case leaves nothing
    // waiting.
    size_t pending_after = 0;
};

// GoogleTest finds this through the argument's namespace and prints the case's name instead of its
// raw bytes.
void PrintTo(const ReassemblyCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t MIB = 1048576;
// The distance to 2^32 is 50, so the stream's byte 50 gets sequence number 0. Frame 2 covers bytes
// 44 to 65, which puts six of its bytes before the wrap.
constexpr uint32_t NEAR_WRAP = 0xFFFFFFFFu - 2 * FRAME_SIZE - 5;  // wraps inside frame 2

std::vector<ReassemblyCase> reassembly_cases() {
    std::vector<ReassemblyCase> cases;
    // Cuts that fall inside frames, so that the framer sees bytes, not frames.
    cases.push_back({"in order, cut mid-frame", 1000,
                     {{0, 5}, {5, 30}, {30, 31}, {31, 100}, {100, FRAME_COUNT * FRAME_SIZE}},
                     ids(0, FRAME_COUNT - 1)});
    cases.push_back({"reordered", 1000, in_turn({0, 2, 1, 4, 3, 5}), ids(0, 5)});
    cases.push_back({"reversed after the first", 1000, in_turn({0, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
                     ids(0, 12)});
    // The second segment starts at byte 34 while 44 bytes are already delivered, so its first 10
    // bytes must be cut off and the rest passed on.
    cases.push_back({"overlapping delivered data by 10 bytes", 1000,
                     {{0, 2 * FRAME_SIZE}, {2 * FRAME_SIZE - 10, 4 * FRAME_SIZE}}, ids(0, 3)});
    cases.push_back({"exact repeat of delivered data", 1000, in_turn({0, 1, 1, 0, 2}), ids(0, 2)});
    cases.push_back({"a short repeat inside delivered data", 1000, {frames(0, 2), {10, 30}, frame(3)}, ids(0, 3)});
    // Seven bytes of frame 2 wait first, then the whole frame arrives at the same sequence number.
    // Keeping the short one would leave frame 2 incomplete once frame 1 closes the gap.
    cases.push_back({"an early segment replaced under the same seq", 1000,
                     {frame(0), {2 * FRAME_SIZE, 2 * FRAME_SIZE + 7}, frame(2), frame(1)}, ids(0, 2)});
    cases.push_back({"twelve early segments wait", 1000, in_turn({0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
                     ids(0, 0), 12});
    // Frames 2 to 14 are 13 waiting segments, one more than the case above allows. Frame 1 is
    // skipped and the rest go out as one run.
    cases.push_back({"the thirteenth gives the gap up", 1000,
                     in_turn({0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), join(ids(0, 0), ids(2, 14))});
    cases.push_back({"giving up takes the lowest pending first", 1000,
                     in_turn({0, 5, 4, 3, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6}), join(ids(0, 0), ids(3, 15))});
    cases.push_back({"500 ms after the last delivery still waits", 1000, {frame(0, 1000), frame(2, 1500)},
                     ids(0, 0), 1});
    cases.push_back({"501 ms after the last delivery gives up", 1000,
                     {frame(0, 1000), frame(2, 1500), frame(3, 1501)}, join(ids(0, 0), ids(2, 3))});
    // At 1900 the last delivery, frame 1 at 1400, is exactly 500 ms old, so frames 3 and 4 still
    // wait. Counted from frame 0 it would be 900 ms and the gap would be given up.
    cases.push_back({"delivery moves the deadline", 1000,
                     {frame(0, 1000), frame(1, 1400), frame(3, 1800), frame(4, 1900)}, ids(0, 1), 2});
    // The sends end at byte 200 and nine frames take 198, so frame 8 is the last whole one and two
    // bytes of frame 9 stay in the framer.
    cases.push_back({"sequence numbers wrap past 2^32 - 1", NEAR_WRAP, {frames(0, 1), {2 * FRAME_SIZE, 100}, {100, 200}},
                     ids(0, 8)});
    cases.push_back({"reordered across the wrap", NEAR_WRAP, in_turn({0, 1, 3, 2, 4}), ids(0, 4)});
    // The give-up has to pick frame 3 (just before 2^32) over frame 4 (just
    // after it), although frame 4's sequence number is smaller.
    cases.push_back({"giving up across the wrap takes the earliest in stream order", NEAR_WRAP - FRAME_SIZE,
                     {frame(0, 1000), frame(4, 1000), frame(3, 1000), frame(5, 1501)},
                     join(ids(0, 0), ids(3, 5))});
    // After three frames the next expected byte is 66. The shifted segment lies exactly 1 MiB
    // before it, the furthest distance still ignored, and the real frame 3 then continues the
    // stream.
    cases.push_back({"1 MiB back is an old retransmission", 1000,
                     {frames(0, 2), {3 * FRAME_SIZE, 4 * FRAME_SIZE, 1000, -int64_t{MIB}}, frame(3)}, ids(0, 3)});
    // Frame 5 starts at byte 110, and the shift puts it at 65 - 1 MiB. That is 1 MiB + 1 behind
    // the expected byte 66, one past the limit. Frame 6 has the same shift, so it follows on
    // directly in the restarted stream.
    cases.push_back({"more than 1 MiB back restarts the stream", 1000,
                     {frames(0, 2), {5 * FRAME_SIZE, 6 * FRAME_SIZE, 1000, -int64_t{MIB + 2 * FRAME_SIZE + 1}},
                      {6 * FRAME_SIZE, 7 * FRAME_SIZE, 1000, -int64_t{MIB + 2 * FRAME_SIZE + 1}}},
                     join(ids(0, 2), ids(5, 6))});
    // Here byte 22 is expected and frame 5 lands at 21 - 1 MiB, again one byte past the limit.
    // Frame 2 must neither be delivered nor stay pending.
    cases.push_back({"a restart drops what was pending", 1000,
                     {frame(0), frame(2), {5 * FRAME_SIZE, 6 * FRAME_SIZE, 1000, -int64_t{MIB + 4 * FRAME_SIZE + 1}}},
                     {0, 5}});
    cases.push_back({"a jump of 2 MiB ahead waits like any gap", 1000,
                     {frame(0, 1000), {FRAME_SIZE, 2 * FRAME_SIZE, 1100, int64_t{2 * MIB}},
                      {2 * FRAME_SIZE, 3 * FRAME_SIZE, 1200, int64_t{2 * MIB}}},
                     ids(0, 0), 2});
    // Exactly 2^31 away, a 32-bit sequence number is as far ahead as behind. The segment must not
    // stay pending either, as the expected count is 0.
    cases.push_back({"half the sequence space away is dropped", 1000,
                     {frame(0), {FRAME_SIZE, 2 * FRAME_SIZE, 1000, int64_t{1} << 31}, frame(1)}, ids(0, 1)});
    return cases;
}

class Reassembly : public ::testing::TestWithParam<ReassemblyCase> {};

TEST_P(Reassembly, DeliversTheStreamInOrder) {
    const ReassemblyCase& c = GetParam();
    const auto& bytes = stream();
    TcpReassembler r(1000);
    RecordingSink sink;
    for (const Send& s : c.sends) {
        // The sum is taken in 64 bits and cut to its low 32, so negative shifts and bases near
        // 2^32 wrap as TCP sequence numbers do.
        auto seq = static_cast<uint32_t>(c.base + s.from + static_cast<uint64_t>(s.shift));
        r.push(seq, std::span(bytes).subspan(s.from, s.to - s.from), s.now, sink, FLOW_ID);
    }
    EXPECT_EQ(sink.ids(), c.delivered);
    EXPECT_EQ(r.pending_count(), c.pending_after);
    for (const auto& m : sink.messages) {
        EXPECT_EQ(m.flow_id, FLOW_ID);
        EXPECT_EQ(m.body, std::vector<uint8_t>(BODY_SIZE, static_cast<uint8_t>(m.id)));
    }
    // Gaps in these cases begin and end on frame boundaries, so even a given-up gap must not make
    // the framer count an error.
    EXPECT_EQ(r.framer().counters().errors, 0u);
}

// Test names may hold only letters, digits and underscores, so "in order, cut mid-frame" becomes
// "in_order__cut_mid_frame". Case names must still differ after this change.
INSTANTIATE_TEST_SUITE_P(Shapes, Reassembly, ::testing::ValuesIn(reassembly_cases()), [](const auto& param_info) {
    std::string name;
    for (char c : param_info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// A gap given up resets the framer: a frame cut by the gap is lost, and the
// framer finds the boundary again in the bytes after it.
TEST(ReassemblyState, GivingUpMidFrameResyncs) {
    const auto& bytes = stream();
    TcpReassembler r(1000);
    RecordingSink sink;
    r.push(0, std::span(bytes).first(FRAME_SIZE + 5), 1000, sink, 1);  // frame 0 and a head of frame 1
    size_t resume = 2 * FRAME_SIZE - 6;                                 // inside frame 1
    // Sent 600 ms after the first push, so this one segment is enough to give the gap up. It
    // covers bytes 38 to 109: the last six of frame 1, then frames 2, 3 and 4 whole.
    r.push(static_cast<uint32_t>(resume), std::span(bytes).subspan(resume, 3 * FRAME_SIZE + 6), 1600, sink, 1);
    EXPECT_EQ(sink.ids(), (std::vector<uint16_t>{0, 2, 3, 4}));
    EXPECT_EQ(r.framer().counters().resyncs, 1u);
}

}  // namespace
