/*
 * Builds Ogg pages in memory and checks that the reader cuts them back into the packets that went
 * in. The table from reader_cases pairs a byte source with the packets it should give, and
 * read_all drains such a source with a new reader until it reports the end. Damaged sources are
 * expected to end quietly after the last whole packet, not to raise an error. Two more tests
 * overwrite the header fields and restart a reader in mid-stream.
 */
#include <gtest/gtest.h>

#include "audio/ogg_reader.h"
#include "audio/ogg_builder.h"

namespace {

using test_ogg::add_packets_page;
using test_ogg::add_page;
using test_ogg::append;
using test_ogg::Bytes;
using test_ogg::pattern;

std::vector<Bytes> read_all(const Bytes& source) {
    audio::OggReader reader;
    std::vector<Bytes> packets;
    Bytes packet;
    while (reader.next_packet(source, packet)) packets.push_back(packet);
    // The end is sticky.
    EXPECT_FALSE(reader.next_packet(source, packet));
    // The failing call must also clear the packet, so bytes of the last good one cannot be taken
    // for new data.
    EXPECT_TRUE(packet.empty());
    return packets;
}

struct ReaderCase {
    const char* name;
    Bytes source;
    std::vector<Bytes> expected;
};

std::vector<ReaderCase> reader_cases() {
    std::vector<ReaderCase> cases;
    const Bytes a = pattern(10, 1), b = pattern(255, 2), c = pattern(300, 3), d = pattern(510, 4);
    {
        Bytes s;
        // A packet ends at the first lacing value below 255, so 255 bytes are laced 255, 0 and 510
        // bytes 255, 255, 0. The empty packet is a single 0.
        add_packets_page(s, {a, {}, b, c, d});
        cases.push_back({"packets of 10, 0, 255, 300 and 510 bytes on one page", s, {a, {}, b, c, d}});
    }
    {
        // 300 bytes laced 255 | 45 across two pages.
        Bytes s;
        // The only lacing value is 255, so the packet is still open when the page ends.
        add_page(s, {255}, Bytes(c.begin(), c.begin() + 255), 0);
        add_page(s, {45, 10}, [&] {
            Bytes body(c.begin() + 255, c.end());
            append(body, a);
            return body;
        }(), 1);
        cases.push_back({"packet continued on the next page", s, {c, a}});
    }
    {
        Bytes s;
        add_packets_page(s, {a}, 0);
        add_page(s, {255}, Bytes(c.begin(), c.begin() + 255), 1);
        cases.push_back({"continued packet whose next page is missing", s, {a}});
    }
    {
        Bytes s;
        add_packets_page(s, {a}, 0);
        add_page(s, {}, {}, 1);
        add_page(s, {}, {}, 2);
        add_packets_page(s, {b}, 3);
        cases.push_back({"pages without segments are passed over", s, {a, b}});
    }
    {
        Bytes s;
        add_packets_page(s, {a}, 0);
        const Bytes garbage = pattern(64, 9);
        append(s, garbage);
        cases.push_back({"trailing garbage", s, {a}});
    }
    {
        Bytes s;
        add_packets_page(s, {a}, 0);
        add_packets_page(s, {c}, 1);
        // The last page promises 300 body bytes and has 299, so nothing of it may come out.
        s.resize(s.size() - 1);
        cases.push_back({"final page body runs past the end", s, {a}});
    }
    {
        Bytes s;
        add_packets_page(s, {a}, 0);
        add_packets_page(s, {c}, 1);
        // This removes the 300 body bytes and the second of the lacing values 255 and 45.
        s.resize(s.size() - 300 - 1);  // cut inside the lacing values
        cases.push_back({"lacing values run past the end", s, {a}});
    }
    {
        Bytes s;
        add_packets_page(s, {a}, 0);
        append(s, Bytes{'O', 'g', 'g', 'S', 0, 0});
        cases.push_back({"short page header at the end", s, {a}});
    }
    {
        Bytes s = pattern(100, 5);
        add_packets_page(s, {a}, 0);
        cases.push_back({"no capture pattern at the start", s, {}});
    }
    cases.push_back({"empty source", {}, {}});
    return cases;
}

TEST(OggReader, CutsPagesIntoPackets) {
    for (const auto& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        const auto packets = read_all(c.source);
        ASSERT_EQ(packets.size(), c.expected.size());
        for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i], c.expected[i]) << "packet " << i;
    }
}

TEST(OggReader, IgnoresHeaderFieldsBesidesFraming) {
    // Version, header type, granule, serial, sequence and CRC are not checked.
    Bytes s;
    const Bytes a = pattern(20, 1);
    add_packets_page(s, {a}, 0);
    // Bytes 0 to 3 hold the capture pattern and byte 26 the segment count. Those two must stay
    // intact for the page to be found and cut.
    for (size_t i = 4; i < 26; ++i) s[i] = 0xA5;
    const auto packets = read_all(s);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], a);
}

TEST(OggReader, ResetStartsOverAndKeepsBufferCapacity) {
    Bytes s;
    const Bytes a = pattern(2000, 1), b = pattern(3, 2);
    add_packets_page(s, {a, b});
    audio::OggReader reader;
    Bytes packet;
    ASSERT_TRUE(reader.next_packet(s, packet));
    const size_t capacity = packet.capacity();
    reader.reset();
    ASSERT_TRUE(reader.next_packet(s, packet));
    // Packet b would be next without the reset, so getting a again proves the restart.
    EXPECT_EQ(packet, a);
    EXPECT_EQ(packet.capacity(), capacity);
}

}  // namespace
