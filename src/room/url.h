#pragma once
// Addresses of the relay and the update server, reduced to what a client
// needs to open a connection, and the encoding of query values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct Url {
    std::string host;  // between the scheme and the authority's last ':'; brackets kept
    std::string path;  // from the first '/' after the scheme, query included; "/" when none
    uint16_t port = 0;
    bool tls = false;

    // None for a scheme other than ws://, wss://, http://, https:// (exact
    // case) or a bad port text.
    static std::optional<Url> parse(std::string_view text);

    // The authority as a Host header gives it: the host, and the port when
    // the text named one.
    std::string authority;
};

// Every byte except A-Z a-z 0-9 - . _ ~ as %XX with upper-case digits.
std::string percent_encode(std::string_view text);

// An optional '+' and one or more decimal digits, at most `max`; used for
// port numbers and version parts, which share this form.
std::optional<uint64_t> parse_plus_decimal(std::string_view text, uint64_t max);

}  // namespace net
