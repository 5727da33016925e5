// The log that never blocks: over a real pipe that nobody reads, whose reader comes back
// late, or whose reader is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "files/dziennik.h"

using namespace qd72;
using namespace std::chrono_literals;

namespace {

// Everything the pipe gives until its writers are gone.
std::string czytajDoKonca(int fd) {
    std::string w;
    char b[4096];
    for (;;) {
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n > 0) w.append(b, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) return w;
    }
}

std::vector<std::string> linie(const std::string& t) {
    std::vector<std::string> w;
    std::size_t p = 0;
    for (std::size_t k; (k = t.find('\n', p)) != std::string::npos; p = k + 1) w.push_back(t.substr(p, k - p));
    return w;
}

}  // namespace

// Nobody reads: writing returns at once however much is written; what did not fit is
// dropped, and when reading starts again the lines kept come in order, then the count of
// those dropped, then the new lines.
TEST(Dziennik, AStuckReaderHoldsUpNoWriterAndTheDroppedAreCounted) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::fcntl(p[0], F_SETPIPE_SZ, 4096);
    auto d = std::make_unique<TDziennik>(p[1], 4096);
    ::close(p[1]);

    std::atomic<bool> gotowe{false};
    std::thread piszacy([&] {
        for (int i = 0; i < 20000; ++i) d->pisz("linia " + std::to_string(i));
        gotowe = true;
    });
    // A writer that blocked would never get here: the pipe holds 4 KiB and the queue 4 KiB.
    for (int i = 0; i < 1000 && !gotowe; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(gotowe) << "writing to a log nobody reads blocked";
    piszacy.join();

    std::string odczyt;
    std::thread czytajacy([&] { odczyt = czytajDoKonca(p[0]); });
    ASSERT_TRUE(d->oproznij(10s));
    for (const char* l : {"po powrocie 1", "po powrocie 2"}) d->pisz(l);
    const std::uint64_t pominiete = d->pominiete();
    d.reset();  // the last lines go out, then the pipe's writer closes
    czytajacy.join();
    ::close(p[0]);

    // Kept lines in order; each gap is filled by exactly one note that counts it.
    const std::vector<std::string> l = linie(odczyt);
    ASSERT_GE(l.size(), 4u);
    const std::regex notka(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d dziennik: pominięto (\d+) wierszy \(nikt ich nie odbierał na czas\))");
    std::uint64_t nastepna = 0, kazane = 0, notek = 0;
    for (std::size_t i = 0; i + 2 < l.size(); ++i) {
        std::smatch m;
        if (std::regex_match(l[i], m, notka)) {
            nastepna += std::stoull(m[1]);
            kazane += std::stoull(m[1]);
            ++notek;
        } else {
            ASSERT_EQ(l[i], "linia " + std::to_string(nastepna)) << "line " << i;
            ++nastepna;
        }
    }
    EXPECT_GE(notek, 1u);
    EXPECT_EQ(nastepna, 20000u) << "the kept lines and the counts add up to all that was written";
    EXPECT_EQ(pominiete, kazane);
    EXPECT_EQ(l[l.size() - 2], "po powrocie 1");
    EXPECT_EQ(l.back(), "po powrocie 2");
}

// The reader is gone ("| head -2"): no SIGPIPE ends this process (the test itself would
// die), the lines are counted as dropped, and a stop does not wait for them.
TEST(Dziennik, AReaderGoneEndsNothing) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    {
        TDziennik d(p[1]);
        ::close(p[1]);
        for (int i = 0; i < 10; ++i) d.pisz("linia");
        EXPECT_TRUE(d.oproznij(5s));
        EXPECT_EQ(d.pominiete(), 10u);
        d.pisz("jeszcze");
        EXPECT_EQ(d.pominiete(), 11u);
    }
}

// A line stays one line: control bytes are written visibly.
TEST(Dziennik, ControlBytesAreEscaped) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        TDziennik d(p[1]);
        ::close(p[1]);
        d.pisz(std::string("a\x1b[31mb\nc\td\x7f", 12) + std::string(1, '\0') + "\xc5\x82");
    }
    EXPECT_EQ(czytajDoKonca(p[0]), "a\\x1B[31mb\\x0Ac\\x09d\\x7F\\x00\xc5\x82\n");
    ::close(p[0]);
}
