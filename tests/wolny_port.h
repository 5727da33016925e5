// Loopback sockets for tests and benchmarks: a port free at the moment of asking, for a
// server they start, a listening socket of their own, and a plain connection to one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace qd72::test {

inline std::uint16_t wolnyPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t d = sizeof a;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &d) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// A socket listening on 127.0.0.1 at a free port: (descriptor, port); (-1, 0) when none.
inline std::pair<int, std::uint16_t> nasluchLoopback(int kolejka = 1024) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t dl = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, kolejka) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &dl) != 0) {
        if (s >= 0) ::close(s);
        return {-1, 0};
    }
    return {s, ntohs(a.sin_port)};
}

// A blocking connection to 127.0.0.1:port; -1 when refused.
inline int polaczLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace qd72::test
