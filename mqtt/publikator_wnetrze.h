// The inside of TPublikatorMqtt, shared by its source files: publikator.cpp (the start,
// the thread's loop and the end), publikator_numeracja.cpp (seq numbers, the queue on disk
// and in memory, gaps) and publikator_polaczenie.cpp (the broker: connecting, sending,
// acknowledgements, retained state). The thread's own members are touched by the thread
// alone; what callers hand over goes through mWejscia.
#pragma once

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/json_rekordu.h"
#include "mqtt/kolejka.h"
#include "mqtt/publikator.h"

namespace qd72 {
namespace publikacja {

using Zegar = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

inline constexpr int keepalive = 30;                      // seconds
inline constexpr std::size_t maxLinii = 8 * 1024;         // far above any record line
inline constexpr std::size_t maxPrzekazania = 16 << 20;   // bytes handed over and not yet taken by the thread
inline constexpr std::uint64_t blokSeq = 1000;            // seq numbers reserved on disk at a time
inline constexpr int probOdrzucenia = 3;                  // connections the broker closes on one record
inline constexpr auto okresUtrwalania = ms(1000);         // queue to disk, acknowledged segments away
inline constexpr auto okresStatusu = ms(1000);            // retained state of one system at most this often
inline constexpr auto czasZamykania = ms(1000);           // waiting for acknowledgements at the end
inline constexpr auto czasLaczenia = ms(5000);            // a broker's host that does not answer
inline constexpr auto krotkiePolaczenie = std::chrono::seconds(30);  // closed by the broker this soon: pushed off
inline constexpr auto stalePolaczenie = std::chrono::seconds(60);    // connections pushed off are forgotten after this
inline constexpr std::string_view plikOdrzuconych = "qd72mqtt-odrzucone.txt";

inline std::string powod(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

// Errors of one message that no reconnect cures.
inline bool odrzucony(int rc) {
    return rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_PAYLOAD_SIZE ||
           rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_QOS_NOT_SUPPORTED || rc == MOSQ_ERR_NOT_SUPPORTED;
}

inline ms doCzasu(Zegar::time_point t, Zegar::time_point teraz) {
    return std::max(ms(0), std::chrono::duration_cast<ms>(t - teraz));
}

// Holds a socket's small writes back until it goes out of scope.
class Korek {
public:
    explicit Korek(int gniazdo) : gniazdo_(gniazdo) { ustaw(1); }
    ~Korek() { ustaw(0); }
    Korek(const Korek&) = delete;
    Korek& operator=(const Korek&) = delete;

private:
    void ustaw(int w) {
        if (gniazdo_ >= 0) ::setsockopt(gniazdo_, IPPROTO_TCP, TCP_CORK, &w, sizeof w);
    }
    int gniazdo_;
};

// A thread for the slow calls of the disk (fsync), so that sending never waits for them.
class TPomocnik {
public:
    explicit TPomocnik(const char* nazwa) : nazwa_(nazwa) {}
    ~TPomocnik() { zakoncz(); }
    TPomocnik(const TPomocnik&) = delete;
    TPomocnik& operator=(const TPomocnik&) = delete;

    void zlec(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> l(m_);
            zadania_.push_back(std::move(f));
        }
        cv_.notify_one();
        if (!watek_.joinable()) watek_ = std::thread([this] { petla(); });
    }
    // Does what was asked and stops.
    void zakoncz() {
        {
            std::lock_guard<std::mutex> l(m_);
            koniec_ = true;
        }
        cv_.notify_one();
        if (watek_.joinable()) watek_.join();
    }

private:
    void petla() {
        pthread_setname_np(pthread_self(), nazwa_);
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            cv_.wait(l, [&] { return koniec_ || !zadania_.empty(); });
            if (zadania_.empty()) return;
            auto f = std::move(zadania_.front());
            zadania_.pop_front();
            l.unlock();
            f();
            l.lock();
        }
    }
    const char* nazwa_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> zadania_;
    bool koniec_ = false;
    std::thread watek_;
};

// Why a range of seq numbers will never be published.
struct Luka {
    std::uint64_t od = 0, do_ = 0;
    std::string powod;
    int mid = 0;  // its announcement in flight
};

inline std::string opisLuki(const std::string& powod) {
    if (powod == "restart") return "przerwana praca programu";
    if (powod == "queue_full") return "kolejka na dysku pełna";
    if (powod == "memory_full") return "pamięć na rekordy pełna";
    if (powod == "overload") return "rekordy przychodziły szybciej, niż można je było przyjąć";
    if (powod == "rejected") return "rekord odrzucony przez broker";
    if (powod == "shutdown") return "rekordy z pamięci niezapisane przy zamknięciu";
    return powod;
}

inline std::string zakres(std::uint64_t od, std::uint64_t do_) {
    return std::to_string(od) + "-" + std::to_string(do_);
}

}  // namespace publikacja

struct TPublikatorMqtt::Wnetrze {
    using Zegar = publikacja::Zegar;
    using ms = publikacja::ms;
    using Luka = publikacja::Luka;

    Wnetrze(OpcjeMqtt o, std::string f, Zdarzenie z, Limity l)
        : opcje(std::move(o)), zdarzenie(std::move(z)), limity(l), folder(f.empty() ? std::string(".") : f),
          kolejka(std::move(f), limityKolejki(l, opcje)) {}
    ~Wnetrze() { mosquitto_property_free_all(&wlasnosciRekordu); }

    // --keep-sent, when given, over the publisher's own limits.
    static TKolejkaMqtt::Limity limityKolejki(const Limity& l, const OpcjeMqtt& o) {
        TKolejkaMqtt::Limity k = l;
        if (o.trzymanieUstawione) k.trzymajWyslaneS = static_cast<std::int64_t>(o.trzymajWyslaneDni) * 86400;
        return k;
    }

    const OpcjeMqtt opcje;
    const Zdarzenie zdarzenie;
    const Limity limity;
    const std::string folder;
    TKolejkaMqtt kolejka;
    HasloMqtt haslo;
    bool maHaslo = false;
    std::string adres;             // for messages
    std::string klient;
    std::string tematStanu;        // PREFIX/recorder/<client>/status
    std::string tematKomunikatow;  // PREFIX/recorder/<client>/messages
    std::string tematProsb;        // PREFIX/recorder/<client>/replay: a hub asks for records again
    std::vector<std::string> naPoczatek;  // found before the thread ran
    bool watekRuszyl = false;

    // --- handed over by callers, under mWejscia ---
    struct Wejscie {
        Czas czas;
        std::uint32_t dl[5];  // line, battery, temperature, error, units: one after another in dane
        bool zarejestrowany;
        std::uint64_t pominietePrzed;  // not taken just before this one (too far behind)
    };
    struct Przekazane {
        std::vector<Wejscie> wejscia;
        std::string dane;
        std::uint64_t pominieteNaKoncu = 0;
        std::map<std::string, bool> zaleglosci;
        std::optional<std::vector<std::string>> komunikaty;
        std::map<std::string, std::string> alarmy;                     // system -> its levels that last
        std::deque<std::pair<std::string, std::string>> zdarzeniaAlarmow;  // system, event
        void wyczysc() {
            wejscia.clear();
            dane.clear();
            pominieteNaKoncu = 0;
            zaleglosci.clear();
            komunikaty.reset();
            alarmy.clear();
            zdarzeniaAlarmow.clear();
        }
    };
    std::mutex mWejscia;
    Przekazane przekazane, wzieteZ;  // the callers' and the thread's, swapped

    int budzik[2] = {-1, -1};
    std::atomic<bool> sygnal{true};  // the thread will look at what was handed over without being woken
    std::atomic<bool> koniec{false};
    std::atomic<bool> uruchomiony{false};
    std::thread watek;

    std::atomic<bool> polaczony{false};
    std::atomic<std::uint64_t> ostatniSeqA{0}, potwierdzonySeqA{0};
    std::atomic<bool> dyskA{true};

    // --- the disk's slow calls, and what they found ---
    publikacja::TPomocnik rezerwator{"qd72-mqtt-seq"}, utrwalacz{"qd72-mqtt-sync"};
    std::mutex mWynikow;
    struct WynikRezerwacji {
        bool jest = false, ok = false;
        std::uint64_t do_ = 0;
        std::string blad;
    } wynikRezerwacji;

    // --- the thread's own: numbering and queueing ---
    struct Surowy {
        Czas czas;
        std::string linia, bateria, temperatura, blad, jednostki;
        bool zarejestrowany;
        std::uint64_t przeciazenie;  // seqs before it: not taken by publikuj
        std::uint64_t brakPamieci;   // seqs before it: no room while they waited
    };
    bool numeracja = false;      // the queue was opened: seq numbers can be given
    bool dyskDziala = false;     // records go into the disk queue
    bool bladDyskuZgloszony = false;
    bool rezerwacjaWToku = false;
    bool bladRezerwacji = false;
    Zegar::time_point nastepnaProbaDysku{}, nastepnaProbaRezerwacji{};
    std::uint64_t nastepnySeq = 1;
    std::uint64_t rezerwacja = 0;  // reserved on disk through this seq
    std::deque<Surowy> czekajace;  // no seq yet: none reserved
    std::uint64_t brakPamieciNaKoncu = 0, przeciazenieNaKoncu = 0;
    bool brakPamieciZgloszony = false;
    std::deque<TKolejkaMqtt::Wpis> pamiec;  // numbered, not on disk
    std::size_t pamiecPoz = 0;               // pamiec[0..pamiecPoz) sent
    std::uint64_t bajtyPamieci = 0;
    std::string porcja;                      // queue lines of the records being taken
    std::vector<TKolejkaMqtt::Linia> linie;
    WidokRekordu widok;
    JsonRekordu json;
    std::optional<Luka> otwartaLuka;         // seqs not queued, up to now
    std::deque<Luka> doOgloszenia;           // gaps to announce on the status topic
    bool lukiZmienione = false;

    // --- the thread's own: the connection ---
    struct Lot {
        std::uint64_t seq;
        int mid;
        bool ack;
        std::string system, json;  // for a record the broker refuses
    };
    struct StatusSystemu {
        std::string json;    // the last record
        std::string system;  // the name, UTF-8
        bool zalegly = false;
        bool nowy = false;
        Zegar::time_point wyslany{};
    };
    mosquitto* mosq = nullptr;
    std::deque<Lot> wLocie;
    std::vector<std::uint64_t> indeksMid = std::vector<std::uint64_t>(65536, 0);  // mid -> lot number + 1
    std::uint64_t lotyWyslane = 0, lotyZdjete = 0;
    std::uint64_t potwierdzony = 0;    // acknowledged through
    std::uint64_t ostatniWyslany = 0;  // sent through, on this connection
    std::map<std::string, StatusSystemu> statusy;
    bool statusyZmienione = false;
    std::optional<std::vector<std::string>> komunikaty;
    struct AlarmSystemu {
        std::string json;
        bool nowy = false;  // not yet sent on this connection
    };
    std::map<std::string, AlarmSystemu> alarmy;  // by topic level
    std::deque<std::pair<std::string, std::string>> zdarzeniaAlarmow;  // topic, JSON: not yet sent
    TKolejkaMqtt::Wpis wpis;
    bool wpisCzeka = false;  // read, its seq not yet reserved on disk
    std::string temat;
    Zegar::time_point nastepnaProba{}, czasPolaczenia{};
    int proby = 0;
    int oknoBrokera = 65535;   // its receive maximum
    bool ostroznie = false;    // after a broken connection: one record until one is acknowledged
    std::uint64_t podejrzany = 0;  // the record in flight when the broker closed the connection
    int razyPodejrzany = 0;
    bool wersja5 = true;
    bool potwierdzonoPolaczenie = false;  // the broker answered the CONNECT
    int krotkie = 0;                      // connections the broker closed soon after it took them
    bool krotkieZgloszone = false;
    std::string ostatniBlad;  // of connecting, reported once until it changes
    std::string ostatniLog;   // the library's last error line
    bool przerwane = false;
    bool odmowa = false;  // the broker refused this connection, and that was reported
    int rcRozlaczenia = MOSQ_ERR_SUCCESS;
    bool staryKlientZalatwiony = false;
    // MQTT 5: every record names its recorder, so that a hub keys it without guessing.
    mosquitto_property* wlasnosciRekordu = nullptr;

    // --- a hub's replay requests (publikator_powtorka.cpp) ---
    struct Prosba {
        std::string hub;
        std::uint64_t od = 0, do_ = 0;
    };
    std::deque<Prosba> prosby;           // waiting, one per hub
    std::optional<Prosba> powtarzana;    // being answered
    TKolejkaMqtt::Odczyt odczytPowtorki;
    std::uint64_t oczekiwanyWPowtorce = 0;  // the next seq of the range not yet answered
    std::uint64_t ostatniWPowtorce = 0;     // the range ends here (the last seq given out, at most)
    std::string tematOdpowiedzi;
    std::vector<int> midyPowtorki;        // answers in flight
    std::uint64_t odrzuconeProsby = 0;
    bool odrzuconeProsbyZgloszone = false;

    // --- publikator.cpp: the thread ---
    void zglos(const std::string& t);
    void obudz();
    // Waits for the network or the wake-up pipe, at most `czekaj`, and lets the library
    // read and write what is ready.
    void obsluz(ms czekaj);
    // Once a second: the queue flushed to disk by the helper, acknowledged segments away,
    // the small files rewritten when they changed.
    void utrwal();
    std::string tekstLuk(std::uint64_t ogloszoneDo) const;
    std::string tekstStatusow() const;
    void petla();
    void zamknij();

    // --- publikator_numeracja.cpp: from hand-over to queue ---
    // What callers handed over since the last look.
    void przyjmij();
    // The queue opened: seq numbers go on from what the last run reserved. What it reserved
    // and did not use (a crash) is a gap.
    void ustalNumeracje();
    // One record: its seq, its JSON and its queue line. A seq may be given before its
    // reservation is on disk; it is only sent once it is.
    bool numeruj(Czas czas, std::string_view linia, std::string_view bateria, std::string_view temperatura,
                 std::string_view blad, std::string_view jednostki, bool zarejestrowany);
    // Seqs of records that were never taken: numbered and announced. False before the
    // numbering is known.
    bool pominNumery(std::uint64_t ile, const char* powodLuki);
    void czekaj(Surowy s);
    // Records that waited for the numbering (the queue could not be opened) get their seqs.
    void nadajCzekajacym();
    // The lines of the records taken go to the disk queue in one write, or to memory. While
    // the disk fails, a batch tries it again now and then when nothing waits in memory
    // before it.
    void zapiszPorcje();
    // A queue line back to its parts, for the records that stay in memory.
    static TKolejkaMqtt::Wpis wpisZLinii(std::string_view l);
    void doPamieci(std::string_view linia);
    void dyskNieDziala(const std::string& blad);
    void dyskWrocil();
    // Now and then while the disk does not take the queue: the queue is opened, or what
    // waits in memory is written to it (with nothing there, the next batch tries the disk).
    void probujDysk(Zegar::time_point teraz);
    void odbierzRezerwacje();
    // Seq numbers are reserved a block ahead by the helper thread, so that sending seldom
    // waits for the disk.
    void rezerwujJesliTrzeba();
    // seq is not queued: it joins the gap that is open, or opens one.
    void pomin(std::uint64_t od, std::uint64_t do_, const char* powodLuki, const std::string& opis = {});
    void zamknijLuke();
    void ogloszLuke(Luka l);

    // --- publikator_polaczenie.cpp: the broker ---
    // The library's callbacks, all on the thread.
    static Wnetrze& ja(void* obj) { return *static_cast<Wnetrze*>(obj); }
    static void naPolaczenie(mosquitto*, void* obj, int rc, int, const mosquitto_property* wlasnosci);
    static void naRozlaczenie(mosquitto*, void* obj, int rc, const mosquitto_property*);
    static void naPotwierdzenie(mosquitto*, void* obj, int mid, int powodKod, const mosquitto_property*);
    // The retained status of the id this folder had before: cleared unless another
    // recorder still holds that id and is online.
    static void naWiadomosc(mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property*);
    static void naLog(mosquitto*, void* obj, int poziom, const char* tekst);
    mosquitto* nowyKlient(std::string& blad);
    Zegar::duration opoznienie();
    void bladPolaczenia(const std::string& tekst);
    // The library's own connect waits as long as the system lets it (minutes for a host that
    // does not answer) and nothing can stop it. A connect of our own goes first: bounded, and
    // woken by the end of the publisher.
    bool osiagalny(std::string& powodBledu);
    void oproznijBudzik();
    void polacz();
    // The connection is gone: what the library held goes, and the queue is sent again from
    // the first record not acknowledged, in order.
    void zerwane(bool zglaszaj);
    void przesunPotwierdzenia();
    // The acknowledged mark goes to disk before more records go out, so that a killed
    // program sends again at most what was in flight.
    void zapiszPotwierdzone();
    // The next record to send: from the disk queue, then from memory. One whose seq is not
    // yet reserved on disk waits, so that a seq a consumer saw is never given again.
    bool nastepnyWpis();
    bool znajdzWpis();
    std::size_t okno() const;
    // Sends queued records while the window has room. True when the queue has run dry.
    bool podawaj();
    // A record the broker will not take: kept aside in the working folder, its seq a gap.
    void odrzuc(std::uint64_t seq, const std::string& system, const std::string& jsonRek,
                const std::string& dlaczego);
    void zapamietajStatus();
    void ustawZaleglosc(const std::string& nazwa, bool zalegly);
    void wyslijStatusy(Zegar::time_point teraz, bool wszystkie);
    void wyslijKomunikaty();
    void przyjmijAlarmy();
    void wyslijAlarmy();
    void wyslijLuki();

    // --- publikator_powtorka.cpp: records again for a hub that asks ---
    // {"from": A, "to": B, "hub": "ID"}: queued (a hub's newer request replaces its older).
    void przyjmijProsbe(std::string_view tresc);
    // Answers the request under way while the window for answers has room: the records of
    // the range the disk still holds, {"gap": ...} with "not_kept" for the rest, then
    // {"done": {"from": A, "to": B}, "last": L} with the last seq given out.
    void podawajPowtorke();
    bool potwierdzonaPowtorka(int mid);
    void przerwijPowtorke();
};

}  // namespace qd72
