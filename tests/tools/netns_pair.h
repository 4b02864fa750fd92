#pragma once
// Two network namespaces joined by a veth pair, made for one test and gone
// with it: the game side at SUBNET.1, the server side at SUBNET.2 and any
// more server addresses asked for. Nothing in them reaches the host's
// network. Needs root and ip. Linux only.

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace testtools {

inline bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string random_suffix() {
    std::random_device random;
    const char* digits = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += digits[random() % 16];
    return suffix;
}

class NamespacePair {
public:
    // Names start with `prefix` ("zv" gives zvgame_…, zvserv_…, devices
    // zvg… and zvs…), so runs side by side never meet.
    NamespacePair(const std::string& prefix, const std::string& subnet, const std::vector<int>& more_server_hosts = {}) {
        const std::string suffix = random_suffix();
        game_ = prefix + "game_" + suffix;
        server_ = prefix + "serv_" + suffix;
        device_ = prefix + "g" + suffix;
        const std::string peer = prefix + "s" + suffix;
        ready_ = shell("ip netns add " + game_) && shell("ip netns add " + server_) &&
                 shell("ip -n " + game_ + " link add " + device_ + " type veth peer name " + peer + " netns " +
                       server_) &&
                 shell("ip -n " + game_ + " addr add " + subnet + ".1/24 dev " + device_) &&
                 shell("ip -n " + server_ + " addr add " + subnet + ".2/24 dev " + peer);
        for (const int host : more_server_hosts)
            ready_ = ready_ && shell("ip -n " + server_ + " addr add " + subnet + "." + std::to_string(host) +
                                     "/24 dev " + peer);
        ready_ = ready_ && shell("ip -n " + game_ + " link set " + device_ + " up") &&
                 shell("ip -n " + server_ + " link set " + peer + " up") &&
                 shell("ip -n " + game_ + " link set lo up") && shell("ip -n " + server_ + " link set lo up");
    }
    ~NamespacePair() {
        shell("ip netns del " + game_);
        shell("ip netns del " + server_);
    }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool ready() const { return ready_; }
    const std::string& game() const { return game_; }
    const std::string& server() const { return server_; }
    const std::string& device() const { return device_; }

private:
    std::string game_, server_, device_;
    bool ready_ = false;
};

}  // namespace testtools
