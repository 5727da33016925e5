// Runs a test program in a network namespace of its own (unshare -n), with its loopback
// up and nothing else: there a test may bind a fixed port, the program's default 8011,
// which no other program or test holds. Tells the program so in QD72_SIEC_WLASNA.
// Exit code 77 (skipped) where the system does not allow a namespace.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: siec_wlasna PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::printf("skipped: a network namespace of its own (unshare -n) needs root\n");
        return 77;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        std::printf("skipped: unshare -n is not available here: %s\n", std::strerror(errno));
        return 77;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0) {
        std::fprintf(stderr, "siec_wlasna: loopback: %s\n", std::strerror(errno));
        return 1;
    }
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) {
        std::fprintf(stderr, "siec_wlasna: loopback up: %s\n", std::strerror(errno));
        return 1;
    }
    ::close(s);
    ::setenv("QD72_SIEC_WLASNA", "1", 1);
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "siec_wlasna: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
}
