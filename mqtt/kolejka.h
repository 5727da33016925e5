// The records not yet acknowledged by the broker, kept on disk in the working folder so
// that neither a broker outage nor a restart of the program loses one. Used by the
// publisher's thread alone; the two calls marked "any thread" only touch a file in place.
//
// DIR/qd72mqtt-kolejka/ holds
//  - segment files "<first seq>.kol", one line per record: "seq TAB system TAB z|- TAB json LF"
//    ("z": the system is registered and keeps a retained status). A segment whose records
//    are all acknowledged stays for the keep-sent time (a hub may ask for its records
//    again), and goes earlier, oldest first, when new records need its room: the whole
//    folder stays under one bound, and records not yet acknowledged are never given up.
//  - "znaczniki": the seq acknowledged through and the seq reserved through, fixed-width
//    and rewritten in place, so that they can still be written on a full disk. A seq is
//    handed out only when it is reserved and that reservation is on disk: no seq is ever
//    used twice, and a crash leaves at most the rest of one reservation unused.
//  - "stan": the client id and the host and folder it was made for.
//  - "statusy": the last state of each registered system; "luki": gaps not yet announced.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qd72 {

class TKolejkaMqtt {
public:
    struct Limity {
        std::uint64_t maxBajtow = 256ull << 20;  // the whole queue on disk, the records kept after their acknowledgement too
        std::uint64_t segment = 4ull << 20;      // one segment file
        std::int64_t trzymajWyslaneS = 7 * 86400;  // acknowledged records stay this long (0: not at all)
    };
    struct Wpis {
        std::uint64_t seq = 0;
        std::string system;  // as it goes into the topic
        std::string json;
        bool zarejestrowany = true;
    };
    // One line of a batch, at [od, od + dlugosc) of the batch's text.
    struct Linia {
        std::uint64_t seq;
        std::size_t od, dlugosc;
    };
    enum class Otwarcie { ok, zajeta, blad };
    enum class Zapis { ok, pelna, blad };

    static constexpr std::string_view nazwaFolderu = "qd72mqtt-kolejka";

    // folder: the working folder.
    TKolejkaMqtt(std::string folder, Limity limity);
    ~TKolejkaMqtt();
    TKolejkaMqtt(const TKolejkaMqtt&) = delete;
    TKolejkaMqtt& operator=(const TKolejkaMqtt&) = delete;

    // Locks the folder against a second user and reads what an earlier run left. zajeta:
    // another process holds it. blad: the disk does not let it be used (nothing stays open).
    Otwarcie otworz(std::string& blad);
    bool otwarta() const { return znaczniki_ >= 0; }
    const std::string& katalog() const { return katalog_; }

    // The client id: the stored one, or one made from the host and the folder when none is
    // stored or the stored one was made on another host or for another folder; then
    // poprzedniKlient() is the stored one. Known after the first otworz(), even a failed one.
    const std::string& klient() const { return klient_; }
    const std::string& poprzedniKlient() const { return poprzedniKlient_; }

    // What the earlier run left: acknowledged through, reserved through, and the highest
    // seq known to have been given out (queued or acknowledged).
    std::uint64_t potwierdzone() const { return potwierdzone_; }
    std::uint64_t zarezerwowane() const { return zarezerwowaneNaPoczatku_; }
    std::uint64_t ostatniUzyty() const { return ostatniUzyty_; }

    // Appends whole lines, in order; a line starts a new segment when the current one is
    // full. zapisane: how many were written. pelna: the rest would cross the bound; blad:
    // the rest could not be written (nothing of them stays on disk).
    Zapis dopisz(std::string_view tekst, const std::vector<Linia>& linie, std::size_t& zapisane, std::string& blad);

    // Reading back, in order, from the first record not acknowledged.
    bool nastepny(Wpis& w);               // the next record not yet read
    void przewin(std::uint64_t pomijajDo);  // read again from the start, skipping seq <= pomijajDo

    // Reading a range of the records on disk again, acknowledged or not (a hub's replay),
    // with a position of its own: the records of [od, do_] in seq order.
    struct Odczyt {
        std::uint64_t od = 0, do_ = 0;
        std::uint64_t segment = 0;  // first seq of the segment being read; 0: none left
        std::uint64_t poz = 0;      // bytes of it read
        int fd = -1;
        std::string bufor;
        std::size_t buforPoz = 0;
        Odczyt() = default;
        Odczyt(const Odczyt&) = delete;
        Odczyt& operator=(const Odczyt&) = delete;
        ~Odczyt();
    };
    void zacznijOdczyt(Odczyt& o, std::uint64_t od, std::uint64_t do_) const;
    bool czytajOdczyt(Odczyt& o, Wpis& w) const;

    // Everything through seq is acknowledged: written in place, not flushed.
    void potwierdzDo(std::uint64_t seq);
    // Any thread: reserves seq numbers through `do_` and flushes that to the disk.
    bool zarezerwuj(std::uint64_t do_, std::string& blad);
    // Segments whose every record is acknowledged go; what to flush to disk is returned
    // (any thread may flush it with utrwalPliki).
    std::vector<std::string> sprzatnij();
    static void utrwalPliki(const std::vector<std::string>& pliki, const std::string& katalog);

    // Small files of the publisher in the queue's folder, replaced whole; empty when missing.
    std::string czytajPlik(std::string_view nazwa) const;
    bool zapiszPlik(std::string_view nazwa, std::string_view tresc) const;

    std::uint64_t bajty() const { return bajty_.load(std::memory_order_relaxed); }

private:
    struct Segment {
        std::uint64_t pierwszy;
        std::uint64_t rozmiar;
    };

    std::string sciezka(std::uint64_t pierwszy) const;
    // Acknowledged segments go, oldest first, until `potrzeba` more bytes fit under the bound.
    void zwolnij(std::uint64_t potrzeba);
    // A segment's first seq for reading from seq on: the last that begins at or before it.
    std::uint64_t segmentDla(std::uint64_t seq) const;
    bool nowySegment(std::uint64_t pierwszy, std::string& blad);
    bool czytajZnaczniki(std::string& blad);
    void czytajStan(std::string* klient, std::string* host, std::string* folder);
    void ustalKlienta();
    void zamknijWszystko();

    const std::string folder_;
    const std::string katalog_;
    const Limity limity_;
    int blokada_ = -1;
    int znaczniki_ = -1;
    std::string klient_, poprzedniKlient_;
    std::string nowyStan_;  // "stan" to write once the folder is ours

    std::deque<Segment> segmenty_;
    std::atomic<std::uint64_t> bajty_{0};
    std::uint64_t potwierdzone_ = 0;
    std::uint64_t zapisanePotwierdzone_ = 0;
    std::uint64_t zarezerwowaneNaPoczatku_ = 0;
    std::uint64_t ostatniUzyty_ = 0;
    int fdZapisu_ = -1;                       // the last segment, for appends
    std::vector<std::uint64_t> doUtrwalenia_;  // segments written since the last flush
    bool katalogZmieniony_ = false;

    std::uint64_t czytany_ = 0;  // first seq of the segment being read
    int fdOdczytu_ = -1;
    std::uint64_t przeczytane_ = 0;  // bytes of it in bufor_ or consumed
    std::string bufor_;
    std::size_t buforPoz_ = 0;
    std::uint64_t pomijajDo_ = 0;
};

// A system name as one topic level: "/", "+", "#" and control characters become "_",
// an empty name "_".
std::string poziomTematu(std::string_view system);

// The client id made for a host and a working folder: at most 23 characters of [0-9a-z-].
std::string klientDla(std::string_view host, std::string_view folder);

}  // namespace qd72
