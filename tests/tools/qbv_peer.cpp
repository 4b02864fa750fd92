// A stand-in for the game client in end-to-end tests: built as "qbv" (or
// "qbv.exe"), it connects to a server and stays connected, reading and
// dropping whatever arrives, until the server closes or its time is up.
//
//   qbv HOST PORT SECONDS [READY_FILE]
//
// READY_FILE is created once the connection stands, so that a test can wait
// for it instead of sleeping.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket NO_SOCKET = -1;
void close_socket(Socket s) { close(s); }
#endif

namespace {

// Waits up to `ms` for bytes or a close; false on a close or an error.
bool keep_reading(Socket s, int ms) {
#if defined(_WIN32)
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
#else
    pollfd waiting{s, POLLIN, 0};
    const int ready = poll(&waiting, 1, ms);
#endif
    if (ready < 0) return false;
    if (ready == 0) return true;
    char buffer[4096];
    return recv(s, buffer, sizeof buffer, 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qbv HOST PORT SECONDS [READY_FILE]\n");
        return 2;
    }
#if defined(_WIN32)
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
#endif
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) return 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));

    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == NO_SOCKET) return 1;
    if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        std::fprintf(stderr, "qbv: cannot connect to %s:%s\n", argv[1], argv[2]);
        return 1;
    }
    // A greeting, as a client's first words. It also matters under Wine,
    // whose processes hold a socket's descriptor only once they have sent or
    // received on it, and whose TCP table names a connection's owner by the
    // descriptors it holds.
    const char hello = '\n';
    if (send(s, &hello, 1, 0) != 1) return 1;
    if (argc > 4) {
        if (FILE* ready = std::fopen(argv[4], "w")) std::fclose(ready);
    }
    while (std::chrono::steady_clock::now() < until && keep_reading(s, 100)) {
    }
    close_socket(s);
    return 0;
}
