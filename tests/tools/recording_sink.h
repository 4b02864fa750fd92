#pragma once
// A MessageSink that remembers what it was handed.

#include <cstdint>
#include <vector>

#include "game/framer.h"

namespace testtools {

class RecordingSink : public protocol::MessageSink {
public:
    struct Message {
        uint16_t id;
        std::vector<uint8_t> body;
        uint32_t flow_id;
    };

    void on_message(uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id) override {
        messages.push_back({message_id, {body.begin(), body.end()}, flow_id});
    }
    void on_blob(std::span<const uint8_t> bytes, uint32_t flow_id) override {
        blobs.push_back({0, {bytes.begin(), bytes.end()}, flow_id});
    }

    std::vector<uint16_t> ids() const {
        std::vector<uint16_t> out;
        for (const auto& m : messages) out.push_back(m.id);
        return out;
    }

    std::vector<Message> messages;
    std::vector<Message> blobs;
};

}  // namespace testtools
