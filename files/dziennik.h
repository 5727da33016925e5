// A log that never holds up the thread that writes to it: lines wait in a bounded queue
// and a thread of the log's own writes them to its descriptor (stderr, a pipe, a journal's
// socket). A reader that stops reading (a paused terminal, a stuck "| tee") stalls only that
// thread; a reader that is gone ("| head -2") costs nothing but the lines. What does not fit
// the queue is dropped, counted, and said in the log once writing works again.
//
// The descriptor is duplicated and never made non-blocking: the shell, tee or journald share
// its file description. The writing thread blocks every signal, so SIGPIPE never reaches it
// (a write then fails with EPIPE) and stop signals go to the program's other threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qd72 {

class TDziennik {
public:
    static constexpr std::size_t domyslnyLimit = std::size_t(1) << 20;  // bytes waiting at most

    explicit TDziennik(int fd, std::size_t maxBajtow = domyslnyLimit);
    // Waits for the queue as oproznij() does, half a second at most; a writer still stuck on
    // its reader then is left to the end of the process.
    ~TDziennik();
    TDziennik(const TDziennik&) = delete;
    TDziennik& operator=(const TDziennik&) = delete;

    // One line, without its line end; returns at once. A control byte in it is written as
    // "\xHH", so a line stays one line on a terminal and in a journal.
    void pisz(std::string_view linia);
    // Waits until every line given so far is written, or termin has passed (a reader that
    // does not read). Lines dropped and not yet said are said first. True when all is out.
    bool oproznij(std::chrono::milliseconds termin);
    // Lines dropped so far: no room in the queue, or nobody reading any more.
    std::uint64_t pominiete() const;

private:
    struct Stan;
    std::shared_ptr<Stan> s_;
};

// The process's log on its stderr, made at its first use and never destroyed: a writer stuck
// on a reader that never reads must not hold up the end of the process. A program calls
// oproznij() on it before it returns from main().
TDziennik& dziennikProcesu();

}  // namespace qd72
