#include "diagnostics/miditest.h"

#include "base/process_exit.h"
#include "base/text_format.h"
#include "diagnostics/check_report.h"
#include "midi/key_layout.h"

namespace selftest {

std::string format_key_layout(bool piano, uint32_t shift, int32_t low, int32_t high) {
    const auto table = midi::layout_table(piano ? midi::KeyLayout::Piano : midi::KeyLayout::Other);
    std::string line;
    for (int64_t n = low; n <= high; ++n) {
        const auto t = static_cast<int32_t>(n + 12 * int64_t{shift});
        const midi::NearestNote nearest = midi::nearest_mapped_note(table, t, true);
        const int32_t key = nearest.found ? midi::table_key_for_note(table, nearest.note) : -1;
        const int32_t exact = midi::table_key_for_note(table, t);
        line += util::format("{}:{}{} ", n, key >= 0 ? std::string(1, static_cast<char>(key)) : "-",
                             key != exact ? "*" : "");
    }
    return line;
}

void run_miditest(std::span<const std::string> /*args*/) {
    write_stdout("15-key, shift 0, notes 40..80 (* = nearest key used):\n");
    write_stdout(format_key_layout(false, 0, 40, 80) + "\n");
    write_stdout("15-key, shift +1, notes 40..80:\n");
    write_stdout(format_key_layout(false, 1, 40, 80) + "\n");
    write_stdout("piano, shift 0, notes 36..96:\n");
    write_stdout(format_key_layout(true, 0, 36, 96) + "\n");
    util::fast_exit(0);
}

}  // namespace selftest
