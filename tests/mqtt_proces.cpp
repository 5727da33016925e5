// A publisher in a process of its own, so that a test can kill it without warning:
//   mqtt_proces FOLDER URL N
// publishes N record lines, prints "gotowe", then waits until its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "mqtt/publikator.h"
#include "mqtt_linie.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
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
    for (int i = 1; i <= n; ++i) pub.publikuj(qd72test::liniaRekordu(i), "4.0", "22.2", "000077");
    std::printf("gotowe\n");
    std::fflush(stdout);
    std::string l;
    while (std::getline(std::cin, l)) {
    }
    return 0;
}
