#pragma once
// A Player wired to a recording engine, a settable clock and a recording
// relay sink, plus builders of the game's message bodies.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game/event_log.h"
#include "game/mapping.h"
#include "game/messages.h"
#include "game/player.h"
#include "diagnostics/selftest_builders.h"
#include "base/text_format.h"
#include "texts/texts.h"

namespace player_test {

// Records note calls as text and keeps the latest gain per player.
class RecordingOutput final : public player::NoteOutput {
public:
    void note_on(std::string_view instrument, uint32_t note, float velocity, uint32_t player, player::Hold hold,
                 float reverb_send) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(util::format("on {} {} p{} v{:.1} hold{} send{:.1}", instrument, note, player, velocity,
                                      hold == player::Hold::On ? 1 : 0, reverb_send));
    }
    void note_off(std::string_view instrument, uint32_t note, player::Release release, uint32_t player) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(
            util::format("off {} {} p{}{}", instrument, note, player, release == player::Release::Fast ? " fast" : ""));
    }
    void stop_player(uint32_t player) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(util::format("stop p{}", player));
        gains_.erase(player);
    }
    void set_player_gain(uint32_t player, float gain) override {
        std::lock_guard lock(mutex_);
        gains_[player] = gain;
        ++gain_writes_;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::map<uint32_t, float> gains() const {
        std::lock_guard lock(mutex_);
        return gains_;
    }
    size_t gain_writes() const {
        std::lock_guard lock(mutex_);
        return gain_writes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<uint32_t, float> gains_;
    size_t gain_writes_ = 0;
};

// A small mapping: piano and harp with a few keys, a note beyond MIDI's
// range, and instruments at the edges of the embedded-type range.
inline const char* TEST_MAPPING = R"({
  "instruments": {"1": "piano", "6": "harp", "-1000": "lyre", "100000": "cello",
                  "-1001": "xiao", "100001": "sax"},
  "notes": {
    "piano": {"-11419": 48, "28571": 49, "-7579": 60, "1000": 200},
    "harp": {"19871": 60}
  }
})";

inline constexpr uint64_t T0 = 1'000'000;

struct Harness {
    explicit Harness(bool with_relay = true, std::string_view mapping_json = TEST_MAPPING) {
        auto mapping = std::make_shared<const player::Mapping>(player::Mapping::parse(mapping_json));
        player::RelaySink relay;
        if (with_relay) {
            relay = [this](const std::string& instrument, uint32_t note, bool on) {
                std::lock_guard lock(relay_mutex);
                relayed.push_back(util::format("relay {} {} {}", instrument, note, on ? "on" : "off"));
            };
        }
        player::PlayerEnv env;
        env.clock = [this] { return now.load(); };
        p = player::Player::create(mapping, out, log, relay, env);
        texts::set_language(texts::Language::English);
    }
    ~Harness() { texts::set_language(texts::Language::Thai); }

    std::vector<std::string> relay_calls() {
        std::lock_guard lock(relay_mutex);
        return relayed;
    }

    std::atomic<uint64_t> now{T0};
    std::shared_ptr<player::EventLog> log = std::make_shared<player::EventLog>();
    std::shared_ptr<RecordingOutput> out = std::make_shared<RecordingOutput>();
    std::mutex relay_mutex;
    std::vector<std::string> relayed;
    std::shared_ptr<player::Player> p;
};

// One event as a line: kind, instrument, player, key, note, text.
inline std::string describe(const player::Event& e) {
    std::string line = util::format("{} {} p{} k{} n", player::event_kind_name(e.kind),
                                    e.instrument ? *e.instrument : std::string("-"), e.player, e.key);
    line += e.note == player::NO_NOTE ? std::string("-") : std::to_string(e.note);
    if (e.text) line += " \"" + *e.text + "\"";
    return line;
}

inline std::vector<std::string> drain(player::EventLog& log) {
    std::vector<std::string> lines;
    for (const auto& e : log.take_batch(SIZE_MAX)) lines.push_back(describe(e));
    return lines;
}

using Bytes = std::vector<uint8_t>;

inline void put_list(Bytes& out, const std::vector<int32_t>& keys) {
    selftest::put_varint(out, static_cast<uint32_t>(keys.size()));
    for (int32_t k : keys) selftest::put_varint(out, selftest::zigzag_encode(k));
}

inline Bytes note_body(uint32_t player, std::vector<int32_t> down, std::vector<int32_t> up, int32_t type = 1) {
    Bytes b = {7};  // flag
    selftest::put_varint(b, 300);  // a
    selftest::put_varint(b, 5);    // b
    selftest::put_varint(b, player);
    put_list(b, down);
    selftest::put_varint(b, 9);  // c
    put_list(b, up);
    selftest::put_varint(b, selftest::zigzag_encode(type));
    return b;
}

inline Bytes own_note_body(uint32_t player, int32_t type = 1, size_t first = 1, size_t second = 0) {
    Bytes b;
    selftest::put_varint(b, 1);
    selftest::put_varint(b, 2);
    selftest::put_varint(b, player);
    put_list(b, std::vector<int32_t>(first, -11419));
    put_list(b, std::vector<int32_t>(second, -11419));
    selftest::put_varint(b, selftest::zigzag_encode(type));
    return b;
}

// A message id's two bytes, then the body: an embedded marker.
inline Bytes marked(uint16_t id, const Bytes& body) {
    Bytes b;
    b.reserve(body.size() + 2);
    b.push_back(static_cast<uint8_t>(id & 0xFF));
    b.push_back(static_cast<uint8_t>(id >> 8));
    for (uint8_t byte : body) b.push_back(byte);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& part : parts) b.insert(b.end(), part.begin(), part.end());
    return b;
}

inline void put_block(Bytes& out, const Bytes& block) {
    if (block.empty()) {
        out.push_back(0);
        return;
    }
    selftest::put_varint(out, static_cast<uint32_t>(block.size() + 1));
    out.insert(out.end(), block.begin(), block.end());
}

inline Bytes scene_body(const Bytes& b1, const Bytes& b2, const Bytes& b3) {
    Bytes b = {0x55};
    selftest::put_varint(b, 1234);
    put_block(b, b1);
    selftest::put_varint(b, 77);
    put_block(b, b2);
    put_block(b, b3);
    return b;
}

}  // namespace player_test
