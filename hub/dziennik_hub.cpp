#include "hub/dziennik_hub.h"

#include <chrono>
#include <ctime>

#include "files/dziennik.h"

namespace qd72::hub {

namespace {

std::string znacznik() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S ", &tm);
    return b;
}

}  // namespace

void dziennik(std::string linia) {
    // The process's log: bounded, written by its own thread, control bytes escaped.
    dziennikProcesu().pisz(znacznik() + linia);
}

void zamknijDziennik() { dziennikProcesu().oproznij(std::chrono::milliseconds(1000)); }

}  // namespace qd72::hub
