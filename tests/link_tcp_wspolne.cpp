/*
 * Lets tests wait on the Qt event loop and drive the server from a raw loopback socket. The socket
 * calls never run that loop, so what they send sits in the kernel until a later czekaj lets a
 * server on the same thread read it.
 */
#include "link_tcp_wspolne.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qd72::test {

bool czekaj(const std::function<bool()>& warunek, int ms) {
    QElapsedTimer zegar;
    zegar.start();
    QTimer budzik;  // wakes the wait when nothing else happens
    budzik.start(10);
    while (!warunek()) {
        // The limit is checked only between passes, so a slow handler can overrun it; the last
        // test counts a condition met meanwhile.
        if (zegar.elapsed() > ms) return warunek();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // processEvents leaves deleteLater objects alone, so they are deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

SurowyKlient::SurowyKlient(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    // Connecting and sending give up instead of hanging the suite when the server
    // does not take the connection.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in adres{};
    adres.sin_family = AF_INET;
    adres.sin_port = htons(port);
    adres.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake from the listen queue, so this returns before the server
    // accepts.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&adres), sizeof adres) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

SurowyKlient::~SurowyKlient() {
    if (fd_ >= 0) ::close(fd_);
}

bool SurowyKlient::wyslijWszystko(const std::string& dane) {
    std::size_t wyslane = 0;
    while (wyslane < dane.size()) {
        const ssize_t n = ::send(fd_, dane.data() + wyslane, dane.size() - wyslane, MSG_NOSIGNAL);
        // A signal before any byte went out is no failure: the same remainder is sent again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        wyslane += static_cast<std::size_t>(n);
    }
    return true;
}

void SurowyKlient::bezBlokowania() {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

bool SurowyKlient::zamkniety() const {
    char c = 0;
    // Peeking leaves the byte queued; unread data therefore hides a close, giving n == 1 and
    // false.
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::size_t SurowyKlient::wyslijIle(const char* dane, std::size_t n) {
    const ssize_t w = ::send(fd_, dane, n, MSG_NOSIGNAL);
    return w > 0 ? static_cast<std::size_t>(w) : 0;
}

}  // namespace qd72::test
