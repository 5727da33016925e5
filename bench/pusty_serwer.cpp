// The floor of a recorder's start: a program that does nothing but listen on 127.0.0.1 at
// the port given, until it is killed. No library beyond the C one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int tak = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &tak, sizeof tak);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return 1;
    for (;;) {
        const int c = ::accept(s, nullptr, nullptr);
        if (c >= 0) ::close(c);
    }
}
