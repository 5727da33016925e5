// The records not yet acknowledged by the broker, kept on disk in the working folder so
// that neither a broker outage nor a restart of the program loses one.
//
// DIR/qd72mqtt-kolejka/ holds segment files "<first seq>.kol", one line per record
// ("seq TAB system TAB json LF", appended by the caller in one write each), and "stan"
// (the seq acknowledged through, the last seq given out, the client id). A segment is
// deleted once all its records are acknowledged. The whole folder stays under a bound;
// a record that would cross it is not queued, and its seq stays unused, so consumers see
// the gap.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/json_rekordu.h"

namespace qd72 {

class TKolejkaMqtt {
public:
    struct Limity {
        std::uint64_t maxBajtow = 256ull << 20;  // the whole queue on disk
        std::uint64_t segment = 4ull << 20;      // one segment file
    };
    enum class Wynik { wKolejce, pelna, bladZapisu };
    struct Wpis {
        std::uint64_t seq = 0;
        std::string system;  // as it goes into the topic
        std::string json;
    };
    struct Stan {
        std::uint64_t ostatni = 0;      // last seq given out
        std::uint64_t potwierdzony = 0; // acknowledged through
        std::uint64_t bajty = 0;        // on disk
    };

    static constexpr std::string_view nazwaFolderu = "qd72mqtt-kolejka";

    TKolejkaMqtt(std::string folder, Limity limity);
    ~TKolejkaMqtt();
    TKolejkaMqtt(const TKolejkaMqtt&) = delete;
    TKolejkaMqtt& operator=(const TKolejkaMqtt&) = delete;

    // Locks the folder against a second user and reads what an earlier run left.
    bool otworz(std::string& blad);
    const std::string& klient() const { return klient_; }
    const std::string& katalog() const { return katalog_; }

    // Caller's side, any thread: gives the record the next seq and appends it.
    Wynik dopisz(const JsonRekordu& r, std::uint64_t* seq = nullptr);

    // The publisher's side, one thread.
    bool nastepny(Wpis& w);                  // the next record not yet read
    void przewin();                          // read again from the first record not acknowledged
    void potwierdzDo(std::uint64_t seq);     // everything up to seq is acknowledged
    void utrwal();                           // fsync, state file, acknowledged segments away
    std::vector<std::string> zdarzenia();    // what happened on the caller's side since the last call
    Stan stan() const;

private:
    struct Segment {
        std::uint64_t pierwszy;
        std::uint64_t rozmiar;
    };

    std::string sciezka(std::uint64_t pierwszy) const;
    bool nowySegment(std::uint64_t pierwszy, std::string& blad);
    void odmowa(std::uint64_t seq, std::string powod);
    void zdarzenie(std::string tekst);
    bool zapiszStan(std::uint64_t potwierdzony, std::uint64_t ostatni);

    const std::string katalog_;
    const Limity limity_;
    int blokada_ = -1;
    std::string klient_;

    mutable std::mutex m_;
    // Under m_:
    std::deque<Segment> segmenty_;
    std::uint64_t bajty_ = 0;
    std::uint64_t ostatni_ = 0;
    std::uint64_t potwierdzony_ = 0;
    int fdZapisu_ = -1;                         // the last segment, for appends
    std::vector<std::uint64_t> doUtrwalenia_;   // segments written since the last fsync
    bool katalogZmieniony_ = false;
    std::string powodOdmowy_;                   // empty while records are taken
    std::uint64_t pominietyOd_ = 0, pominietyDo_ = 0;
    std::vector<std::string> zdarzenia_;

    // The publisher's thread only:
    std::uint64_t czytany_ = 0;   // first seq of the segment being read
    int fdOdczytu_ = -1;
    std::uint64_t przeczytane_ = 0;  // bytes of it in bufor_ or consumed
    std::string bufor_;
    std::size_t buforPoz_ = 0;
    std::uint64_t zapisanyPotwierdzony_ = 0, zapisanyOstatni_ = 0;
    std::uint64_t pomijajDo_ = 0;  // acknowledged before this run
};

// A system name as one topic level: "/", "+", "#" and control characters become "_",
// an empty name "_".
std::string poziomTematu(std::string_view system);

}  // namespace qd72
