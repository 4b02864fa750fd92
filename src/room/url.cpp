#include "room/url.h"

#include <array>
#include <utility>

namespace net {

std::optional<uint64_t> parse_plus_decimal(std::string_view text, uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > max) return std::nullopt;
    }
    return value;
}

std::optional<Url> Url::parse(std::string_view text) {
    constexpr std::array<std::pair<std::string_view, bool>, 4> SCHEMES = {{
        {"wss://", true}, {"https://", true}, {"ws://", false}, {"http://", false}}};
    Url url;
    std::string_view rest;
    bool matched = false;
    for (const auto& [scheme, tls] : SCHEMES) {
        if (text.starts_with(scheme)) {
            rest = text.substr(scheme.size());
            url.tls = tls;
            matched = true;
            break;
        }
    }
    if (!matched) return std::nullopt;

    const size_t slash = rest.find('/');
    const std::string_view authority = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    url.authority = std::string(authority);

    const size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        url.host = std::string(authority);
        url.port = url.tls ? 443 : 80;
        return url;
    }
    url.host = std::string(authority.substr(0, colon));
    const std::optional<uint64_t> port = parse_plus_decimal(authority.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    url.port = static_cast<uint16_t>(*port);
    return url;
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

}  // namespace net
