// A scripted MQTT 5 peer: the one exception to "a real broker" in these tests, and why.
//
// A PUBACK may refuse a record with any reason code from 0x80 on. Mosquitto never sends
// 0x80 (unspecified error) on a PUBACK, and 0x97 (quota exceeded) only while its quota is
// full, which no setting brings about on demand. For those two codes alone this peer
// plays a broker just far enough: CONNECT gets a CONNACK, each QoS 1 PUBLISH a PUBACK with
// the reason code the test picks, SUBSCRIBE a SUBACK, PINGREQ a PINGRESP. Every other
// reason code is tested against the real Mosquitto.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_broker.h"

namespace qd72test {

class TSkryptowyBroker {
public:
    // kod(topic, payload): the reason code of the PUBACK for that PUBLISH.
    using Kod = std::function<std::uint8_t(const std::string&, const std::string&)>;

    explicit TSkryptowyBroker(Kod kod) : kod_(std::move(kod)) {
        nasluch_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t d = sizeof a;
        if (::bind(nasluch_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(nasluch_, 4) == 0 &&
            ::getsockname(nasluch_, reinterpret_cast<sockaddr*>(&a), &d) == 0)
            port_ = ntohs(a.sin_port);
        watek_ = std::thread([this] { petla(); });
    }
    TSkryptowyBroker(const TSkryptowyBroker&) = delete;
    TSkryptowyBroker& operator=(const TSkryptowyBroker&) = delete;
    ~TSkryptowyBroker() {
        koniec_ = true;
        watek_.join();
        ::close(nasluch_);
    }

    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    // Every PUBLISH taken, in order.
    std::vector<TWiadomosc> wiadomosci() {
        std::lock_guard<std::mutex> l(m_);
        return wiadomosci_;
    }

private:
    // Waits for the descriptor to be readable, 100 ms at a time, until the end.
    bool czekaj(int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!koniec_) {
            const int r = ::poll(&p, 1, 100);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }
    bool czytaj(int fd, unsigned char* b, std::size_t n) {
        while (n > 0) {
            if (!czekaj(fd)) return false;
            const ssize_t r = ::read(fd, b, n);
            if (r <= 0) return false;
            b += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    static bool pisz(int fd, std::vector<unsigned char> b) {
        return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // A variable byte integer of MQTT at b[i], i moved past it.
    static std::size_t liczba(const std::vector<unsigned char>& b, std::size_t& i) {
        std::size_t v = 0;
        for (int przesun = 0; i < b.size() && przesun < 28; przesun += 7) {
            const unsigned char c = b[i++];
            v |= static_cast<std::size_t>(c & 0x7F) << przesun;
            if ((c & 0x80) == 0) break;
        }
        return v;
    }

    void petla() {
        while (czekaj(nasluch_)) {
            const int k = ::accept4(nasluch_, nullptr, nullptr, SOCK_CLOEXEC);
            if (k < 0) continue;
            rozmowa(k);
            ::close(k);
        }
    }

    // One connection, packet by packet, until the client leaves or the test ends.
    void rozmowa(int k) {
        for (;;) {
            unsigned char naglowek = 0;
            if (!czytaj(k, &naglowek, 1)) return;
            std::size_t dlugosc = 0;
            for (int przesun = 0;; przesun += 7) {
                unsigned char c = 0;
                if (przesun > 21 || !czytaj(k, &c, 1)) return;
                dlugosc |= static_cast<std::size_t>(c & 0x7F) << przesun;
                if ((c & 0x80) == 0) break;
            }
            std::vector<unsigned char> b(dlugosc);
            if (dlugosc > 0 && !czytaj(k, b.data(), dlugosc)) return;
            const unsigned typ = naglowek >> 4;
            bool ok = true;
            if (typ == 1) {  // CONNECT: accepted, no properties
                ok = pisz(k, {0x20, 0x03, 0x00, 0x00, 0x00});
            } else if (typ == 3 && b.size() >= 2) {  // PUBLISH
                const int qos = (naglowek >> 1) & 3;
                std::size_t i = 2 + (static_cast<std::size_t>(b[0]) << 8 | b[1]);
                const std::string temat(b.begin() + 2, b.begin() + static_cast<std::ptrdiff_t>(std::min(i, b.size())));
                unsigned char id[2] = {0, 0};
                if (qos > 0 && i + 2 <= b.size()) {
                    id[0] = b[i];
                    id[1] = b[i + 1];
                    i += 2;
                }
                i += liczba(b, i);  // the properties
                const std::string tresc(b.begin() + static_cast<std::ptrdiff_t>(std::min(i, b.size())), b.end());
                const std::uint8_t kod = kod_(temat, tresc);
                {
                    std::lock_guard<std::mutex> l(m_);
                    wiadomosci_.push_back({temat, tresc, (naglowek & 1) != 0});
                }
                if (qos == 1) ok = pisz(k, {0x40, 0x03, id[0], id[1], kod});
            } else if (typ == 8 && b.size() >= 2) {  // SUBSCRIBE: granted QoS 1
                ok = pisz(k, {0x90, 0x04, b[0], b[1], 0x00, 0x01});
            } else if (typ == 10 && b.size() >= 2) {  // UNSUBSCRIBE
                ok = pisz(k, {0xB0, 0x04, b[0], b[1], 0x00, 0x00});
            } else if (typ == 12) {  // PINGREQ
                ok = pisz(k, {0xD0, 0x00});
            } else if (typ == 14) {  // DISCONNECT
                return;
            }
            if (!ok) return;
        }
    }

    Kod kod_;
    int nasluch_ = -1;
    int port_ = 0;
    std::atomic<bool> koniec_{false};
    std::mutex m_;
    std::vector<TWiadomosc> wiadomosci_;
    std::thread watek_;
};

}  // namespace qd72test
