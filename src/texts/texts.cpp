#include "texts/texts.h"

#include <atomic>

namespace texts {

namespace {

// Set before other threads start and never changed while they run; relaxed
// atomics only keep the tests' switching free of data races.
std::atomic<bool> ENGLISH_UI{false};

template <class Row, size_t N, class Key>
const Row* find_row(const std::array<Row, N>& table, std::string_view key, Key Row::*field) {
    for (const Row& row : table) {
        const std::string_view candidate = row.*field;
        if (candidate.size() == key.size() && candidate == key) return &row;
    }
    return nullptr;
}

// Reads a placeholder "{N}" at `pos` (N in plain decimal, no leading zeros).
// Returns its length in bytes, or 0 when the text there is not a placeholder.
size_t parse_placeholder(std::string_view text, size_t pos, size_t& index) {
    if (text[pos] != '{') return 0;
    size_t i = pos + 1;
    const size_t digits_begin = i;
    index = 0;
    // Nine digits cannot overflow and are far beyond any argument count.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits_begin < 9) {
        index = index * 10 + static_cast<size_t>(text[i] - '0');
        ++i;
    }
    const size_t digits = i - digits_begin;
    if (digits == 0 || i >= text.size() || text[i] != '}') return 0;
    if (digits > 1 && text[digits_begin] == '0') return 0;
    return i + 1 - pos;
}

}  // namespace

void set_language(Language language) {
    ENGLISH_UI.store(language == Language::English, std::memory_order_relaxed);
}

bool english_ui() { return ENGLISH_UI.load(std::memory_order_relaxed); }

std::string_view tr(std::string_view thai) {
    if (!english_ui()) return thai;
    const Translation* row = find_row(TRANSLATIONS, thai, &Translation::thai);
    return row ? row->english : thai;
}

std::string tr_format_args(std::string_view thai_template,
                           std::span<const util::FormatArg* const> args) {
    const std::string_view text = tr(thai_template);
    std::string out;
    out.reserve(text.size() + 16 * args.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t brace = text.find('{', pos);
        if (brace == std::string_view::npos) break;
        out.append(text, pos, brace - pos);
        size_t index = 0;
        const size_t length = parse_placeholder(text, brace, index);
        if (length != 0 && index < args.size()) {
            args[index]->append_to(out, {});
            pos = brace + length;
        } else {
            out.push_back('{');
            pos = brace + 1;
        }
    }
    out.append(text, pos);
    return out;
}

std::string_view help_text(std::string_view id) {
    const auto& table = english_ui() ? HELP_TEXTS_EN : HELP_TEXTS_TH;
    const HelpText* row = find_row(table, id, &HelpText::id);
    return row ? row->text : std::string_view{};
}

}  // namespace texts
