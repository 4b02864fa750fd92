#pragma once
// The self test mode: 25 checks against the real subsystems (mapping, player
// table, reassembly with framing and note decoding, flow expiry, CRC-32C,
// the audio engine rendering into memory), one line each, then a verdict.
// Needs no network, capture driver or sound device.

#include <cstdint>
#include <memory>
#include <span>

#include "diagnostics/check_report.h"
#include "game/mapping.h"
#include "game/player.h"

namespace selftest {

// Pass conditions of checks 4 and 9 on a snapshot of the rows. A row that is
// not there passes neither: the player table should always provide it, and a
// table that loses it is at fault.
bool row_listed_and_not_self(std::span<const player::PlayerRow> rows, uint32_t id);
bool first_row_muted(std::span<const player::PlayerRow> rows);

// Checks 1 to 10: the built-in mapping, the own-id rule and the player table.
void check_player_table(CheckReport& report, const std::shared_ptr<const player::Mapping>& mapping);

// Checks 11 to 15: out-of-order segments through the flow table, the framer
// and the Player, and the flow table's forgetting of idle flows.
void check_reassembly(CheckReport& report, const std::shared_ptr<const player::Mapping>& mapping);

// Check 16: the CRC-32C instruction path against the table.
void check_crc(CheckReport& report);

// The mode: every check in order, the verdict, and the process ends with 1
// when any check failed, else 0.
[[noreturn]] void run_selftest();

}  // namespace selftest
