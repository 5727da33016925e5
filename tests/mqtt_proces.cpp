// A publisher in a process of its own, so that a test can kill it without warning:
//   mqtt_proces FOLDER URL N [FILE_SIZE_LIMIT]
// publishes N record lines, waits until each has its seq, prints "gotowe" and, after the
// broker has acknowledged all of them, "potwierdzone"; then waits until its standard input
// ends. With FILE_SIZE_LIMIT its files cannot grow beyond that many bytes (a full disk).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/publikator.h"
#include "mqtt_linie.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    if (argc == 5) {
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = std::strtoull(argv[4], nullptr, 10);
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    qd72::OpcjeMqtt o;
    std::string blad;
    std::vector<std::string> slowa{"--mqtt", argv[2]};
    if (!qd72::czytajArgumentyMqtt(slowa, o, blad)) return 2;
    qd72::TPublikatorMqtt pub(o, argv[1], [](const std::string& z) { std::fprintf(stderr, "%s\n", z.c_str()); });
    if (!pub.uruchom(blad)) {
        std::fprintf(stderr, "%s\n", blad.c_str());
        return 1;
    }
    const int n = std::atoi(argv[3]);
    const std::uint64_t pierwszy = pub.stan().ostatniSeq;
    for (int i = 1; i <= n; ++i) qd72test::publikujRekord(pub, i);
    auto czekaj = [&](auto warunek) {
        while (!warunek()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    czekaj([&] { return pub.stan().ostatniSeq >= pierwszy + static_cast<std::uint64_t>(n); });
    std::printf("gotowe\n");
    std::fflush(stdout);
    czekaj([&] { return pub.stan().potwierdzonySeq >= pierwszy + static_cast<std::uint64_t>(n); });
    std::printf("potwierdzone\n");
    std::fflush(stdout);
    std::string l;
    while (std::getline(std::cin, l)) {
    }
    return 0;
}
