/*
 * Moves log lines from callers to a descriptor through one shared state: pisz() appends to a queue
 * under a mutex and wakes a writer thread, which takes the whole queue as a batch and writes it
 * with the mutex free. Two running byte totals, queued and handled, tell oproznij() when the lines
 * given before it are done with. The constructor starts the thread; the destructor drains the
 * queue, asks for the end and joins the thread, or detaches it when it does not finish in time.
 */
#include "files/dziennik.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace qd72 {

// Held by shared_ptr from both the log and its thread, so it outlives a log that had to detach its
// writer.
struct TDziennik::Stan {
    std::mutex m;
    std::condition_variable sa;      // lines wait, or the end
    std::condition_variable wyszlo;  // the writer handled a batch, or ended
    std::string kolejka;             // lines waiting, each with its "\n"
    std::size_t max = 0;
    int fd = -1;
    std::uint64_t przyjete = 0;      // bytes queued in all
    std::uint64_t obsluzone = 0;     // bytes the writer has written or given up
    std::uint64_t pominiete = 0;
    std::uint64_t niepowiedziane = 0;  // dropped since the last note
    bool martwy = false;             // nobody reads any more (EPIPE), or no descriptor
    bool koniec = false;
    bool zakonczony = false;
    std::thread watek;

    // The note about dropped lines, with the time as the recorder's own lines carry it.
    void dopiszNotke() {
        char czas[32] = "";
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        if (::localtime_r(&t, &tm) != nullptr) std::strftime(czas, sizeof czas, "%Y-%m-%d %H:%M:%S ", &tm);
        const std::string notka = std::string(czas) + "dziennik: pominięto " + std::to_string(niepowiedziane) +
                                  " wierszy (nikt ich nie odbierał na czas)\n";
        // The caller holds m. The note counts in przyjete like any line, because the writer will
        // add its bytes to obsluzone; it is not measured against max.
        kolejka += notka;
        przyjete += notka.size();
        niepowiedziane = 0;
    }

    // Bytes of p not written (0: all written); errno tells why.
    static std::size_t zapisz(int fd, const std::string& p) {
        std::size_t zapisane = 0;
        while (zapisane < p.size()) {
            const ssize_t n = ::write(fd, p.data() + zapisane, p.size() - zapisane);
            if (n > 0) {
                zapisane += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Someone sharing the description made it non-blocking: wait here, not spin.
                pollfd pf{fd, POLLOUT, 0};
                if (::poll(&pf, 1, -1) >= 0 || errno == EINTR) continue;
            }
            break;
        }
        return p.size() - zapisane;
    }

    void petla() {
        std::string porcja;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m);
                sa.wait(l, [this] { return !kolejka.empty() || koniec; });
                // The test is on the queue, not on koniec, so lines queued before the end was
                // asked for still reach the writer.
                if (kolejka.empty()) break;
                // Only the swap happens under the lock; the slow write follows it, so pisz() does
                // not wait for the reader. The cleared batch's buffer goes back to the queue.
                porcja.swap(kolejka);
            }
            // Read without the lock: once the thread runs, nothing but this loop changes martwy.
            const std::size_t reszta = martwy ? porcja.size() : zapisz(fd, porcja);
            const int blad = errno;
            {
                std::lock_guard<std::mutex> l(m);
                if (reszta > 0) {
                    // Counts the line ends in the unwritten tail, so a line cut part-way is lost
                    // too: of "ab\ncd\n" with 4 bytes written, "d\n" remains and counts as one.
                    const auto linii = static_cast<std::uint64_t>(
                        std::count(porcja.end() - static_cast<std::ptrdiff_t>(reszta), porcja.end(), '\n'));
                    pominiete += linii;
                    if (!martwy) niepowiedziane += linii;
                    if (blad == EPIPE || blad == EBADF) martwy = true;
                }
                obsluzone += porcja.size();
                if (niepowiedziane > 0 && kolejka.empty() && !martwy) dopiszNotke();
            }
            wyszlo.notify_all();
            porcja.clear();
        }
        if (fd >= 0) ::close(fd);
        {
            std::lock_guard<std::mutex> l(m);
            zakonczony = true;
        }
        wyszlo.notify_all();
    }
};

TDziennik::TDziennik(int fd, std::size_t maxBajtow) : s_(std::make_shared<Stan>()) {
    s_->max = maxBajtow;
    // The duplicate gets number 3 or higher, so it cannot take the place of a closed standard
    // stream.
    s_->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    s_->martwy = s_->fd < 0;
    // Every signal blocked in the writer: SIGPIPE becomes EPIPE there, the rest go elsewhere.
    sigset_t wszystkie, stare;
    // A new thread inherits its creator's mask, so signals are blocked before it starts and the
    // old mask is put back after.
    sigfillset(&wszystkie);
    ::pthread_sigmask(SIG_BLOCK, &wszystkie, &stare);
    s_->watek = std::thread([s = s_] { s->petla(); });
    ::pthread_sigmask(SIG_SETMASK, &stare, nullptr);
}

TDziennik::~TDziennik() {
    oproznij(std::chrono::milliseconds(500));
    std::unique_lock<std::mutex> l(s_->m);
    s_->koniec = true;
    s_->sa.notify_all();
    const bool koniec = s_->wyszlo.wait_for(l, std::chrono::milliseconds(100), [this] { return s_->zakonczony; });
    l.unlock();
    // A writer blocked on a reader that never reads keeps its state alive to the end.
    if (koniec)
        s_->watek.join();
    else
        s_->watek.detach();
}

void TDziennik::pisz(std::string_view linia) {
    std::size_t sterujace = 0;
    for (const char c : linia) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) ++sterujace;
    }
    Stan& s = *s_;
    {
        std::lock_guard<std::mutex> l(s.m);
        if (s.martwy) {
            ++s.pominiete;
            return;
        }
        // Each control byte grows from one byte to four, and the line end adds one: "a", a tab and
        // "b" take 3 + 3 + 1 = 7 bytes.
        const std::size_t dlugosc = linia.size() + 3 * sterujace + 1;
        // The batch being written no longer counts here, only what waits behind it. A line longer
        // than max by itself is dropped even when the queue is empty.
        if (s.kolejka.size() + dlugosc > s.max) {
            ++s.pominiete;
            ++s.niepowiedziane;
            return;
        }
        if (s.niepowiedziane > 0) s.dopiszNotke();
        if (sterujace == 0) {
            s.kolejka.append(linia);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            for (const char c : linia) {
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7F)
                    s.kolejka.append("\\x").append(1, hex[u >> 4]).append(1, hex[u & 15]);
                else
                    s.kolejka.push_back(c);
            }
        }
        s.kolejka.push_back('\n');
        s.przyjete += dlugosc;
    }
    s.sa.notify_one();
}

bool TDziennik::oproznij(std::chrono::milliseconds termin) {
    Stan& s = *s_;
    std::unique_lock<std::mutex> l(s.m);
    if (s.niepowiedziane > 0 && !s.martwy) {
        s.dopiszNotke();
        s.sa.notify_one();
    }
    // The goal is fixed now, so lines other threads add during the wait do not prolong it. Bytes
    // given up count as handled, so a reader that is gone does not use up termin.
    const std::uint64_t cel = s.przyjete;
    return s.wyszlo.wait_for(l, termin, [&] { return s.obsluzone >= cel || s.zakonczony; }) && s.obsluzone >= cel;
}

std::uint64_t TDziennik::pominiete() const {
    std::lock_guard<std::mutex> l(s_->m);
    return s_->pominiete;
}

TDziennik& dziennikProcesu() {
    static TDziennik* const d = new TDziennik(STDERR_FILENO);
    return *d;
}

}  // namespace qd72
