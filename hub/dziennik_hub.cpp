#include "hub/dziennik_hub.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace qd72::hub {

namespace {

constexpr std::size_t najwiecejLinii = 1000;

struct Pisarz {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> linie;
    unsigned long pominiete = 0;
    bool pisze = false;
    std::thread watek;

    static void napisz(const std::string& t) {
        std::string_view s = t;
        while (!s.empty()) {
            const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
            if (n <= 0) return;  // nobody reads: nothing to be done about it
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void petla() {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [&] { return !linie.empty() || pominiete > 0; });
            std::deque<std::string> teraz;
            teraz.swap(linie);
            const unsigned long p = pominiete;
            pominiete = 0;
            pisze = true;
            l.unlock();
            for (const std::string& t : teraz) napisz(t);
            if (p > 0) napisz("dziennik: pominięto " + std::to_string(p) + " wierszy (wyjście nie nadążało)\n");
            l.lock();
            pisze = false;
        }
    }
};

Pisarz& pisarz() {
    static Pisarz* p = [] {
        auto* n = new Pisarz;  // lives to the end: lines may come from any thread until then
        n->watek = std::thread([n] { n->petla(); });
        return n;
    }();
    return *p;
}

std::string znacznik() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S ", &tm);
    return b;
}

bool zamkniety = false;

}  // namespace

void dziennik(std::string linia) {
    for (char& c : linia)
        if (c == '\n' || c == '\r') c = ' ';
    std::string t = znacznik() + linia + "\n";
    Pisarz& p = pisarz();
    {
        std::lock_guard<std::mutex> l(p.m);
        if (!zamkniety) {
            if (p.linie.size() >= najwiecejLinii) ++p.pominiete;
            else p.linie.push_back(std::move(t));
            p.cv.notify_one();
            return;
        }
    }
    Pisarz::napisz(t);
}

void zamknijDziennik() {
    Pisarz& p = pisarz();
    std::unique_lock<std::mutex> l(p.m);
    p.cv.notify_one();
    // A stderr that takes nothing does not hold the end: the writer is left to the exit.
    const auto doKiedy = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((!p.linie.empty() || p.pominiete > 0 || p.pisze) && std::chrono::steady_clock::now() < doKiedy) {
        l.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        l.lock();
    }
    zamkniety = true;
}

}  // namespace qd72::hub
