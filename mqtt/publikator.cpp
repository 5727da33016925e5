#include "mqtt/publikator.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "files/kodowanie.h"
#include "files/plik.h"
#include "mqtt/json_rekordu.h"
#include "mqtt/kolejka.h"

namespace qd72 {

namespace {

using Zegar = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

constexpr int keepalive = 30;                      // seconds
constexpr std::size_t maxLinii = 8 * 1024;         // far above any record line
constexpr std::size_t maxSystemow = 64;            // systems whose last state is kept
constexpr std::size_t maxPrzekazania = 16 << 20;   // bytes handed over and not yet taken by the thread
constexpr std::uint64_t blokSeq = 1000;            // seq numbers reserved on disk at a time
constexpr int probOdrzucenia = 3;                  // connections the broker closes on one record
constexpr auto okresUtrwalania = ms(1000);         // queue to disk, acknowledged segments away
constexpr auto okresStatusu = ms(1000);            // retained state of one system at most this often
constexpr auto czasZamykania = ms(1000);           // waiting for acknowledgements at the end
constexpr auto czasLaczenia = ms(5000);            // a broker's host that does not answer
constexpr auto krotkiePolaczenie = std::chrono::seconds(30);  // closed by the broker this soon: pushed off
constexpr auto stalePolaczenie = std::chrono::seconds(60);    // connections pushed off are forgotten after this
constexpr std::string_view plikOdrzuconych = "qd72mqtt-odrzucone.txt";

void bibliotekaMqtt() {
    static std::once_flag raz;
    std::call_once(raz, [] { mosquitto_lib_init(); });
}

std::string powod(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

// Errors of one message that no reconnect cures.
bool odrzucony(int rc) {
    return rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_PAYLOAD_SIZE ||
           rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_QOS_NOT_SUPPORTED || rc == MOSQ_ERR_NOT_SUPPORTED;
}

ms doCzasu(Zegar::time_point t, Zegar::time_point teraz) {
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

std::string opisLuki(const std::string& powod) {
    if (powod == "restart") return "przerwana praca programu";
    if (powod == "queue_full") return "kolejka na dysku pełna";
    if (powod == "memory_full") return "pamięć na rekordy pełna";
    if (powod == "overload") return "rekordy przychodziły szybciej, niż można je było przyjąć";
    if (powod == "rejected") return "rekord odrzucony przez broker";
    if (powod == "shutdown") return "rekordy z pamięci niezapisane przy zamknięciu";
    return powod;
}

std::string zakres(std::uint64_t od, std::uint64_t do_) { return std::to_string(od) + "-" + std::to_string(do_); }

}  // namespace

struct TPublikatorMqtt::Wnetrze {
    Wnetrze(OpcjeMqtt o, std::string f, Zdarzenie z, Limity l)
        : opcje(std::move(o)), zdarzenie(std::move(z)), limity(l), folder(f.empty() ? std::string(".") : f),
          kolejka(std::move(f), TKolejkaMqtt::Limity{l.maxBajtow, l.segment}) {}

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
    std::vector<std::string> naPoczatek;  // found before the thread ran
    bool watekRuszyl = false;

    // --- handed over by callers, under mWejscia ---
    struct Wejscie {
        Czas czas;
        std::uint32_t dl[4];  // line, battery, temperature, error: one after another in dane
        bool zarejestrowany;
        std::uint64_t pominietePrzed;  // not taken just before this one (too far behind)
    };
    struct Przekazane {
        std::vector<Wejscie> wejscia;
        std::string dane;
        std::uint64_t pominieteNaKoncu = 0;
        std::map<std::string, bool> zaleglosci;
        std::optional<std::vector<std::string>> komunikaty;
        void wyczysc() {
            wejscia.clear();
            dane.clear();
            pominieteNaKoncu = 0;
            zaleglosci.clear();
            komunikaty.reset();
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
    TPomocnik rezerwator{"qd72-mqtt-seq"}, utrwalacz{"qd72-mqtt-sync"};
    std::mutex mWynikow;
    struct WynikRezerwacji {
        bool jest = false, ok = false;
        std::uint64_t do_ = 0;
        std::string blad;
    } wynikRezerwacji;

    // --- the thread's own: numbering and queueing ---
    struct Surowy {
        Czas czas;
        std::string linia, bateria, temperatura, blad;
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

    void zglos(const std::string& t) {
        if (!watekRuszyl) naPoczatek.push_back(t);
        else if (zdarzenie) zdarzenie(t);
    }

    void obudz() {
        if (!sygnal.exchange(true)) {
            const char c = 'r';
            if (::write(budzik[1], &c, 1) < 0) {
            }
        }
    }

    // ================= numbering and queueing =================

    // The queue opened: seq numbers go on from what the last run reserved. What it reserved
    // and did not use (a crash) is a gap.
    void ustalNumeracje() {
        numeracja = true;
        dyskDziala = true;
        potwierdzony = kolejka.potwierdzone();
        ostatniWyslany = potwierdzony;
        const std::uint64_t uzyty = kolejka.ostatniUzyty(), zarezerwowane = kolejka.zarezerwowane();
        rezerwacja = zarezerwowane;
        nastepnySeq = std::max(uzyty, zarezerwowane) + 1;
        ostatniSeqA = nastepnySeq - 1;
        potwierdzonySeqA = potwierdzony;
        std::uint64_t ogloszoneDo = 0;
        const std::string tekstLuk = kolejka.czytajPlik("luki");
        for (const std::string_view w : wiersze(tekstLuk)) {
            Luka l;
            char powodL[32] = {};
            unsigned long long a = 0, b = 0;
            const std::string t(w);
            if (std::sscanf(t.c_str(), "do %llu", &a) == 1) {
                ogloszoneDo = a;
            } else if (std::sscanf(t.c_str(), "luka %llu %llu %31s", &a, &b, powodL) == 3 && a <= b) {
                doOgloszenia.push_back({a, b, powodL, 0});
            }
        }
        if (uzyty > potwierdzony)
            zglos("MQTT: w kolejce czekają rekordy seq " + std::to_string(potwierdzony + 1) + "-" + std::to_string(uzyty) +
                  " z poprzedniego uruchomienia");
        const std::uint64_t znane = std::max(uzyty, ogloszoneDo);
        if (zarezerwowane > znane) ogloszLuke({znane + 1, zarezerwowane, "restart", 0});
        const std::string tekstStatusow = kolejka.czytajPlik("statusy");
        for (const std::string_view w : wiersze(tekstStatusow)) {
            const auto t1 = w.find('\t');
            const auto t2 = t1 == std::string_view::npos ? t1 : w.find('\t', t1 + 1);
            if (t2 == std::string_view::npos || statusy.size() >= maxSystemow) continue;
            StatusSystemu& s = statusy[std::string(w.substr(0, t1))];
            s.zalegly = w.substr(t1 + 1, t2 - t1 - 1) == "1";
            s.json.assign(w.substr(t2 + 1));
            s.system.assign(w.substr(0, t1));
        }
        kolejka.przewin(potwierdzony);
    }

    void ogloszLuke(Luka l) {
        if (l.powod == "queue_full") {
            zglos("MQTT: kolejka znów przyjmuje rekordy; nie opublikowano " + std::to_string(l.do_ - l.od + 1) + " (seq " +
                  zakres(l.od, l.do_) + ")");
        } else {
            zglos("MQTT: luka w numeracji: seq " + zakres(l.od, l.do_) + " nie zostanie opublikowane (" +
                  opisLuki(l.powod) + ")");
        }
        doOgloszenia.push_back(std::move(l));
        lukiZmienione = true;
        if (polaczony) wyslijLuki();
    }

    void zamknijLuke() {
        if (!otwartaLuka) return;
        Luka l = std::move(*otwartaLuka);
        otwartaLuka.reset();
        ogloszLuke(std::move(l));
    }

    // seq is not queued: it joins the gap that is open, or opens one.
    void pomin(std::uint64_t od, std::uint64_t do_, const char* powodLuki, const std::string& opis = {}) {
        if (otwartaLuka && (otwartaLuka->powod != powodLuki || otwartaLuka->do_ + 1 != od)) zamknijLuke();
        if (otwartaLuka) {
            otwartaLuka->do_ = do_;
            return;
        }
        otwartaLuka = Luka{od, do_, powodLuki, 0};
        if (!opis.empty())
            zglos("MQTT: rekordy od seq " + std::to_string(od) + " nie trafiają do kolejki: " + opis +
                  " (są tylko w pliku pomiarów)");
    }

    // Seqs of records that were never taken: numbered and announced. False before the
    // numbering is known.
    bool pominNumery(std::uint64_t ile, const char* powodLuki) {
        if (ile == 0) return true;
        if (!numeracja) return false;
        zapiszPorcje();  // what came before them first
        pomin(nastepnySeq, nastepnySeq + ile - 1, powodLuki);
        nastepnySeq += ile;
        return true;
    }

    // One record: its seq, its JSON and its queue line. A seq may be given before its
    // reservation is on disk; it is only sent once it is.
    bool numeruj(Czas czas, std::string_view linia, std::string_view bateria, std::string_view temperatura,
                 std::string_view blad, bool zarejestrowany) {
        if (!numeracja) return false;
        if (!jsonRekordu(linia, czas, bateria, temperatura, blad, widok, json)) return true;  // checked before
        const std::uint64_t seq = nastepnySeq++;
        const std::size_t od = porcja.size();
        char cyfry[24];
        const int n = std::snprintf(cyfry, sizeof cyfry, "%llu", static_cast<unsigned long long>(seq));
        porcja.append(cyfry, static_cast<std::size_t>(n)).append(1, '\t').append(poziomTematu(json.system));
        porcja.append(zarejestrowany ? "\tz\t" : "\t-\t");
        jsonZSeq(seq, json.reszta, porcja);
        porcja.push_back('\n');
        linie.push_back({seq, od, porcja.size() - od});
        return true;
    }

    void czekaj(Surowy s) {
        const std::uint64_t rozmiar = s.linia.size() + s.bateria.size() + s.temperatura.size() + s.blad.size() + 64;
        if (bajtyPamieci + rozmiar > limity.maxPamieci) {
            if (!brakPamieciZgloszony)
                zglos("MQTT: pamięć na rekordy czekające na numer seq pełna (" + std::to_string(limity.maxPamieci) +
                      " B); kolejne nie trafią do brokera, ich numery będą luką");
            brakPamieciZgloszony = true;
            brakPamieciNaKoncu += 1 + s.przeciazenie + s.brakPamieci;
            return;
        }
        s.przeciazenie += przeciazenieNaKoncu;
        s.brakPamieci += brakPamieciNaKoncu;
        przeciazenieNaKoncu = brakPamieciNaKoncu = 0;
        bajtyPamieci += rozmiar;
        czekajace.push_back(std::move(s));
    }

    // Records that waited for the numbering (the queue could not be opened) get their seqs.
    void nadajCzekajacym() {
        while (!czekajace.empty() && numeracja) {
            Surowy& s = czekajace.front();
            pominNumery(s.przeciazenie, "overload");
            pominNumery(s.brakPamieci, "memory_full");
            numeruj(s.czas, s.linia, s.bateria, s.temperatura, s.blad, s.zarejestrowany);
            bajtyPamieci -= s.linia.size() + s.bateria.size() + s.temperatura.size() + s.blad.size() + 64;
            czekajace.pop_front();
            if (porcja.size() >= (1u << 20)) zapiszPorcje();
        }
        if (czekajace.empty() && pominNumery(przeciazenieNaKoncu, "overload")) przeciazenieNaKoncu = 0;
        if (czekajace.empty() && pominNumery(brakPamieciNaKoncu, "memory_full")) brakPamieciNaKoncu = 0;
        if (czekajace.empty()) brakPamieciZgloszony = false;
    }

    // What callers handed over since the last look.
    void przyjmij() {
        odbierzRezerwacje();
        sygnal.store(false);  // before taking, so that a record handed over meanwhile wakes the thread again
        wzieteZ.wyczysc();
        {
            std::lock_guard<std::mutex> l(mWejscia);
            std::swap(przekazane, wzieteZ);
        }
        const std::string& d = wzieteZ.dane;
        std::size_t poz = 0;
        for (const Wejscie& e : wzieteZ.wejscia) {
            const std::string_view linia(d.data() + poz, e.dl[0]), bat(d.data() + poz + e.dl[0], e.dl[1]),
                temp(d.data() + poz + e.dl[0] + e.dl[1], e.dl[2]),
                blad(d.data() + poz + e.dl[0] + e.dl[1] + e.dl[2], e.dl[3]);
            poz += std::size_t{e.dl[0]} + e.dl[1] + e.dl[2] + e.dl[3];
            nadajCzekajacym();
            if (czekajace.empty() && przeciazenieNaKoncu == 0 && brakPamieciNaKoncu == 0 && numeracja) {
                pominNumery(e.pominietePrzed, "overload");
                numeruj(e.czas, linia, bat, temp, blad, e.zarejestrowany);
            } else {
                czekaj(Surowy{e.czas, std::string(linia), std::string(bat), std::string(temp), std::string(blad),
                              e.zarejestrowany, e.pominietePrzed, 0});
            }
            if (porcja.size() >= (1u << 20)) zapiszPorcje();
        }
        przeciazenieNaKoncu += wzieteZ.pominieteNaKoncu;
        nadajCzekajacym();
        zapiszPorcje();
        for (const auto& [system, zalegly] : wzieteZ.zaleglosci) ustawZaleglosc(system, zalegly);
        if (wzieteZ.komunikaty) {
            komunikaty = std::move(wzieteZ.komunikaty);
            if (polaczony) wyslijKomunikaty();
        }
        rezerwujJesliTrzeba();
        ostatniSeqA = nastepnySeq - 1;
    }

    // A queue line back to its parts, for the records that stay in memory.
    static TKolejkaMqtt::Wpis wpisZLinii(std::string_view l) {
        TKolejkaMqtt::Wpis w;
        if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
        const auto t1 = l.find('\t'), t2 = l.find('\t', t1 + 1), t3 = l.find('\t', t2 + 1);
        w.seq = std::strtoull(std::string(l.substr(0, t1)).c_str(), nullptr, 10);
        w.system.assign(l.substr(t1 + 1, t2 - t1 - 1));
        w.zarejestrowany = l.substr(t2 + 1, t3 - t2 - 1) == "z";
        w.json.assign(l.substr(t3 + 1));
        return w;
    }

    void doPamieci(std::string_view linia) {
        TKolejkaMqtt::Wpis w = wpisZLinii(linia);
        if (bajtyPamieci + w.json.size() + w.system.size() + 64 > limity.maxPamieci) {
            pomin(w.seq, w.seq, "memory_full",
                  "pamięć na rekordy pełna (" + std::to_string(limity.maxPamieci) + " B), dysk nie przyjmuje kolejki");
            return;
        }
        zamknijLuke();
        bajtyPamieci += w.json.size() + w.system.size() + 64;
        pamiec.push_back(std::move(w));
    }

    void dyskNieDziala(const std::string& blad) {
        if (dyskDziala || !bladDyskuZgloszony)
            zglos("MQTT: kolejka na dysku nie działa (" + blad + "); rekordy czekają w pamięci (do " +
                  std::to_string(limity.maxPamieci >> 20) + " MiB) i idą do brokera");
        bladDyskuZgloszony = true;
        dyskDziala = false;
        dyskA = false;
        nastepnaProbaDysku = Zegar::now() + ms(limity.probaDyskuMs);
    }

    void dyskWrocil() {
        dyskDziala = true;
        dyskA = true;
        if (bladDyskuZgloszony) zglos("MQTT: kolejka na dysku znów działa");
        bladDyskuZgloszony = false;
    }

    // The lines of the records taken go to the disk queue in one write, or to memory. While
    // the disk fails, a batch tries it again now and then when nothing waits in memory
    // before it.
    void zapiszPorcje() {
        if (linie.empty()) return;
        std::size_t zapisane = 0;
        std::string blad;
        TKolejkaMqtt::Zapis wynik = TKolejkaMqtt::Zapis::blad;
        const bool proba = !dyskDziala && kolejka.otwarta() && pamiec.empty() && Zegar::now() >= nastepnaProbaDysku;
        if (dyskDziala || proba) wynik = kolejka.dopisz(porcja, linie, zapisane, blad);
        if (proba && zapisane > 0) dyskWrocil();
        if (proba && wynik != TKolejkaMqtt::Zapis::ok) nastepnaProbaDysku = Zegar::now() + ms(limity.probaDyskuMs);
        if (zapisane > 0) zamknijLuke();
        if (wynik == TKolejkaMqtt::Zapis::pelna) {
            for (std::size_t i = zapisane; i < linie.size(); ++i) pomin(linie[i].seq, linie[i].seq, "queue_full", blad);
        } else if (wynik == TKolejkaMqtt::Zapis::blad) {
            if (dyskDziala) dyskNieDziala(blad);
            for (std::size_t i = zapisane; i < linie.size(); ++i)
                doPamieci(std::string_view(porcja).substr(linie[i].od, linie[i].dlugosc));
        }
        porcja.clear();
        linie.clear();
    }

    // Now and then while the disk does not take the queue: the queue is opened, or what
    // waits in memory is written to it (with nothing there, the next batch tries the disk).
    void probujDysk(Zegar::time_point teraz) {
        if (dyskDziala || teraz < nastepnaProbaDysku) return;
        std::string blad;
        if (!kolejka.otwarta()) {
            nastepnaProbaDysku = teraz + ms(limity.probaDyskuMs);
            if (kolejka.otworz(blad) != TKolejkaMqtt::Otwarcie::ok) return;
            ustalNumeracje();
            dyskDziala = false;
            nastepnaProbaDysku = teraz;
            rezerwujJesliTrzeba();
        }
        if (!pamiec.empty()) {
            nastepnaProbaDysku = teraz + ms(limity.probaDyskuMs);
            std::string tekst;
            std::vector<TKolejkaMqtt::Linia> l;
            for (const TKolejkaMqtt::Wpis& w : pamiec) {
                const std::size_t od = tekst.size();
                tekst.append(std::to_string(w.seq)).append(1, '\t').append(w.system);
                tekst.append(w.zarejestrowany ? "\tz\t" : "\t-\t").append(w.json).append(1, '\n');
                l.push_back({w.seq, od, tekst.size() - od});
            }
            std::size_t zapisane = 0;
            const TKolejkaMqtt::Zapis wynik = kolejka.dopisz(tekst, l, zapisane, blad);
            for (std::size_t i = 0; i < zapisane; ++i) {
                bajtyPamieci -= pamiec.front().json.size() + pamiec.front().system.size() + 64;
                pamiec.pop_front();
                if (pamiecPoz > 0) --pamiecPoz;
            }
            if (wynik != TKolejkaMqtt::Zapis::ok) return;
            dyskWrocil();
        }
    }

    void odbierzRezerwacje() {
        WynikRezerwacji w;
        {
            std::lock_guard<std::mutex> l(mWynikow);
            if (!wynikRezerwacji.jest) return;
            w = std::move(wynikRezerwacji);
            wynikRezerwacji = {};
        }
        rezerwacjaWToku = false;
        if (w.ok) {
            rezerwacja = std::max(rezerwacja, w.do_);
            if (polaczony) wyslijLuki();
            if (bladRezerwacji) zglos("MQTT: numery seq znów rezerwowane na dysku");
            bladRezerwacji = false;
        } else {
            if (!bladRezerwacji)
                zglos("MQTT: nie można zarezerwować numerów seq (" + w.blad + "); rekordy czekają z wysłaniem");
            bladRezerwacji = true;
            nastepnaProbaRezerwacji = Zegar::now() + ms(limity.probaDyskuMs);
        }
    }

    // Seq numbers are reserved a block ahead by the helper thread, so that sending seldom
    // waits for the disk.
    void rezerwujJesliTrzeba() {
        if (!numeracja || rezerwacjaWToku || !kolejka.otwarta()) return;
        const std::uint64_t uzyty = nastepnySeq - 1;
        if (rezerwacja >= uzyty + blokSeq / 2) return;
        if (bladRezerwacji && Zegar::now() < nastepnaProbaRezerwacji) return;
        rezerwacjaWToku = true;
        const std::uint64_t nowa = uzyty + blokSeq;
        rezerwator.zlec([this, nowa] {
            std::string b;
            const bool ok = kolejka.zarezerwuj(nowa, b);
            {
                std::lock_guard<std::mutex> l(mWynikow);
                wynikRezerwacji = {true, ok, nowa, b};
            }
            obudz();
        });
    }

    // ================= the library's callbacks, all on the thread =================
    static Wnetrze& ja(void* obj) { return *static_cast<Wnetrze*>(obj); }

    static void naPolaczenie(mosquitto*, void* obj, int rc, int, const mosquitto_property* wlasnosci) {
        Wnetrze& w = ja(obj);
        w.potwierdzonoPolaczenie = true;
        if (rc != 0) {
            if (w.wersja5 && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
                // A broker of MQTT 3.1.1: asked again in its own version at once.
                w.wersja5 = false;
                w.zglos("MQTT: " + w.adres + " nie obsługuje MQTT 5; połączenie w MQTT 3.1.1");
                w.proby = 0;
                w.odmowa = true;
                return;
            }
            w.bladPolaczenia(std::string("broker odmówił połączenia: ") +
                             (w.wersja5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc)));
            w.odmowa = true;
            return;
        }
        std::uint16_t odbior = 65535;
        if (w.wersja5 && wlasnosci != nullptr)
            mosquitto_property_read_int16(wlasnosci, MQTT_PROP_RECEIVE_MAXIMUM, &odbior, false);
        w.oknoBrokera = odbior > 0 ? odbior : 65535;
        w.polaczony = true;
        w.czasPolaczenia = Zegar::now();
        w.proby = 0;
        w.ostatniBlad.clear();
        w.zglos("MQTT: połączono z " + w.adres + " (klient " + w.klient + ")");
        mosquitto_publish_v5(w.mosq, nullptr, w.tematStanu.c_str(), 6, "online", 1, true, nullptr);
        for (auto& s : w.statusy) s.second.nowy = true;  // a restarted broker may have lost them
        w.wyslijKomunikaty();
        for (Luka& l : w.doOgloszenia) l.mid = 0;
        w.wyslijLuki();
        if (!w.kolejka.poprzedniKlient().empty() && !w.staryKlientZalatwiony) {
            const std::string t = w.opcje.prefiks + "/recorder/" + w.kolejka.poprzedniKlient() + "/status";
            mosquitto_subscribe_v5(w.mosq, nullptr, t.c_str(), 1, 0, nullptr);
        }
    }

    static void naRozlaczenie(mosquitto*, void* obj, int rc, const mosquitto_property*) {
        Wnetrze& w = ja(obj);
        if (w.przerwane) return;  // the broker's reason comes first, the closed socket after it
        w.przerwane = true;
        w.rcRozlaczenia = rc;
    }

    static void naPotwierdzenie(mosquitto*, void* obj, int mid, int powodKod, const mosquitto_property*) {
        Wnetrze& w = ja(obj);
        const std::uint64_t nr = mid >= 0 && mid < 65536 ? w.indeksMid[static_cast<std::size_t>(mid)] : 0;
        if (nr > w.lotyZdjete && nr - 1 - w.lotyZdjete < w.wLocie.size()) {
            Lot& l = w.wLocie[static_cast<std::size_t>(nr - 1 - w.lotyZdjete)];
            if (!l.ack && l.mid == mid) {
                l.ack = true;
                w.ostroznie = false;
                if (l.seq == w.podejrzany) w.razyPodejrzany = 0;
                if (powodKod >= 0x80) w.odrzuc(l.seq, l.system, l.json, mosquitto_reason_string(powodKod));
                w.przesunPotwierdzenia();
                return;
            }
        }
        for (auto it = w.doOgloszenia.begin(); it != w.doOgloszenia.end(); ++it) {
            if (it->mid == mid) {
                w.doOgloszenia.erase(it);
                w.lukiZmienione = true;
                return;
            }
        }
    }

    // The retained status of the id this folder had before: cleared unless another
    // recorder still holds that id and is online.
    static void naWiadomosc(mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property*) {
        Wnetrze& w = ja(obj);
        const std::string stary = w.opcje.prefiks + "/recorder/" + w.kolejka.poprzedniKlient() + "/";
        if (w.kolejka.poprzedniKlient().empty() || w.staryKlientZalatwiony || m->topic != stary + "status") return;
        w.staryKlientZalatwiony = true;
        mosquitto_unsubscribe_v5(w.mosq, nullptr, m->topic, nullptr);
        const std::string_view tresc(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
        if (!m->retain || tresc == "online") return;
        mosquitto_publish_v5(w.mosq, nullptr, (stary + "status").c_str(), 0, nullptr, 1, true, nullptr);
        mosquitto_publish_v5(w.mosq, nullptr, (stary + "messages").c_str(), 0, nullptr, 1, true, nullptr);
        w.zglos("MQTT: usunięto zachowany stan poprzedniego identyfikatora klienta " + w.kolejka.poprzedniKlient());
    }

    static void naLog(mosquitto*, void* obj, int poziom, const char* tekst) {
        if ((poziom & MOSQ_LOG_ERR) != 0 && tekst != nullptr) ja(obj).ostatniLog = tekst;
    }

    // A record the broker will not take: kept aside in the working folder, its seq a gap.
    void odrzuc(std::uint64_t seq, const std::string& system, const std::string& jsonRek, const std::string& dlaczego) {
        const std::string plik = folder + "/" + std::string(plikOdrzuconych);
        const auto b = dopiszLinie(plik, jsonRek);
        zglos("MQTT: rekord seq " + std::to_string(seq) + " (" + system + ") odrzucony przez broker: " + dlaczego +
              (b ? "; nie zapisano go w " + std::string(plikOdrzuconych) + ": " + b->opis()
                 : "; zapisano go w " + std::string(plikOdrzuconych)));
        if (otwartaLuka && otwartaLuka->od <= seq) {
            // Numbers not queued after it are still being counted: this one goes on its own.
            ogloszLuke({seq, seq, "rejected", 0});
        } else {
            Luka l{seq, seq, "rejected", 0};
            doOgloszenia.push_back(l);
            lukiZmienione = true;
            if (polaczony) wyslijLuki();
        }
    }

    // ================= the connection =================
    mosquitto* nowyKlient(std::string& blad) {
        mosquitto* m = mosquitto_new(klient.c_str(), true, this);
        if (m == nullptr) {
            blad = std::string("MQTT: ") + std::strerror(errno);
            return nullptr;
        }
        auto zle = [&](int rc, const char* co) {
            if (rc == MOSQ_ERR_SUCCESS) return false;
            blad = std::string("MQTT: ") + co + ": " + powod(rc);
            return true;
        };
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, wersja5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, std::min(65535, limity.okno + static_cast<int>(maxSystemow) + 64));
        mosquitto_connect_v5_callback_set(m, naPolaczenie);
        mosquitto_disconnect_v5_callback_set(m, naRozlaczenie);
        mosquitto_publish_v5_callback_set(m, naPotwierdzenie);
        mosquitto_message_v5_callback_set(m, naWiadomosc);
        mosquitto_log_callback_set(m, naLog);
        bool zly = maHaslo && zle(mosquitto_username_pw_set(m, haslo.uzytkownik.c_str(), haslo.haslo.c_str()),
                                  "użytkownik z --mqtt-auth");
        if (!zly && opcje.tls) {
            // The broker's certificate is always checked, against --mqtt-ca or the system's CAs.
            const char* ca = opcje.plikCa.empty() ? nullptr : opcje.plikCa.c_str();
            zly = zle(mosquitto_tls_set(m, ca, ca ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr),
                      "--mqtt-ca");
        }
        zly = zly || zle(mosquitto_will_set(m, tematStanu.c_str(), 7, "offline", 1, true), "--mqtt-topic");
        if (zly) {
            mosquitto_destroy(m);
            return nullptr;
        }
        return m;
    }

    Zegar::duration opoznienie() {
        if (krotkie > 0) {
            // Pushed off again and again (another client with our id): each time the wait
            // doubles, so that the two do not push each other off the broker every second.
            return std::min<Zegar::duration>(std::chrono::seconds(60), ms(500) * (1 << std::min(krotkie - 1, 7)));
        }
        const int n = std::min(proby++, 4);
        return ms(std::min(5000, 500 << n));
    }

    void bladPolaczenia(const std::string& tekst) {
        if (tekst != ostatniBlad) zglos("MQTT: " + adres + ": " + tekst);
        ostatniBlad = tekst;
    }

    // The library's own connect waits as long as the system lets it (minutes for a host that
    // does not answer) and nothing can stop it. A connect of our own goes first: bounded, and
    // woken by the end of the publisher.
    bool osiagalny(std::string& powodBledu) {
        addrinfo wskazowki{};
        wskazowki.ai_family = AF_UNSPEC;
        wskazowki.ai_socktype = SOCK_STREAM;
        addrinfo* adresy = nullptr;
        const int g = ::getaddrinfo(opcje.host.c_str(), std::to_string(opcje.port).c_str(), &wskazowki, &adresy);
        if (g != 0) {
            powodBledu = ::gai_strerror(g);
            return false;
        }
        bool ok = false;
        for (const addrinfo* a = adresy; a != nullptr && !ok && !koniec; a = a->ai_next) {
            const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (s < 0) {
                powodBledu = std::strerror(errno);
                continue;
            }
            int e = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
            const auto doKiedy = Zegar::now() + czasLaczenia;
            while (e == EINPROGRESS && !koniec) {
                pollfd p[2] = {{s, POLLOUT, 0}, {budzik[0], POLLIN, 0}};
                if (::poll(p, 2, static_cast<int>(doCzasu(doKiedy, Zegar::now()).count())) == 0) {
                    e = ETIMEDOUT;
                } else if ((p[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                    socklen_t d = sizeof e;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &d) != 0) e = errno;
                } else if ((p[1].revents & POLLIN) != 0) {
                    oproznijBudzik();
                    przyjmij();  // records keep their pace while the broker's host is silent
                }
            }
            ::close(s);
            ok = e == 0;
            if (!ok) powodBledu = std::strerror(e);
        }
        ::freeaddrinfo(adresy);
        return ok && !koniec;
    }

    void oproznijBudzik() {
        char b[64];
        while (::read(budzik[0], b, sizeof b) > 0) {
        }
    }

    void polacz() {
        std::string blad;
        if (!osiagalny(blad)) {
            if (!koniec) bladPolaczenia("nie można połączyć: " + blad);
            nastepnaProba = Zegar::now() + opoznienie();
            return;
        }
        mosq = nowyKlient(blad);
        if (mosq == nullptr) {
            bladPolaczenia(blad);
            nastepnaProba = Zegar::now() + opoznienie();
            return;
        }
        ostatniLog.clear();
        przerwane = false;
        odmowa = false;
        potwierdzonoPolaczenie = false;
        const int rc = mosquitto_connect_bind_v5(mosq, opcje.host.c_str(), opcje.port, keepalive, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            std::string t = "nie można połączyć: " + powod(rc);
            if (!ostatniLog.empty()) t += " (" + ostatniLog + ")";
            zerwane(false);
            bladPolaczenia(t);
        }
    }

    // The connection is gone: what the library held goes, and the queue is sent again from
    // the first record not acknowledged, in order.
    void zerwane(bool zglaszaj) {
        // MQTT 5 brokers say when another client with our id took the connection over; others
        // only close it, soon after they took it.
        const bool przejete = wersja5 && rcRozlaczenia == MQTT_RC_SESSION_TAKEN_OVER;
        if (zglaszaj) {
            std::string t = rcRozlaczenia >= 0x80 && wersja5 ? mosquitto_reason_string(rcRozlaczenia) : powod(rcRozlaczenia);
            if (!ostatniLog.empty()) t += " (" + ostatniLog + ")";
            if (przejete && !krotkieZgloszone) {
                zglos("MQTT: inny klient o identyfikatorze " + klient + " przejął połączenie z " + adres +
                      "; kolejne próby coraz rzadziej");
                krotkieZgloszone = true;
            } else if (polaczony && !przejete) {
                zglos("MQTT: rozłączono z " + adres + ": " + t);
            } else if (!polaczony && !odmowa) {
                bladPolaczenia("nie można połączyć: " + t);  // e.g. the TLS handshake failed
            }
        }
        bool winaRekordu = false;
        // The broker closed the connection on a record it would not take: after a few times
        // that record goes aside.
        if (polaczony && !przejete && !wLocie.empty() && !wLocie.front().ack) {
            winaRekordu = true;
            Lot& l = wLocie.front();
            if (l.seq == podejrzany) {
                ++razyPodejrzany;
            } else {
                podejrzany = l.seq;
                razyPodejrzany = 1;
            }
            if (razyPodejrzany >= probOdrzucenia) {
                odrzuc(l.seq, l.system, l.json,
                       "połączenie zamknięte " + std::to_string(probOdrzucenia) + " razy po jego wysłaniu");
                l.ack = true;
                razyPodejrzany = 0;
                przesunPotwierdzenia();
            }
        }
        if (polaczony && !winaRekordu && (przejete || Zegar::now() - czasPolaczenia < krotkiePolaczenie)) {
            ++krotkie;
            if (krotkie >= 2 && !krotkieZgloszone) {
                zglos("MQTT: " + adres + " zamyka połączenie zaraz po jego nawiązaniu (czy inny klient używa identyfikatora " +
                      klient + "?); kolejne próby coraz rzadziej");
                krotkieZgloszone = true;
            }
        }
        if (!potwierdzonoPolaczenie && wersja5 && limity.mqtt5 && !odmowa && zglaszaj) {
            // Closed before any answer to an MQTT 5 CONNECT: the next try speaks 3.1.1.
            wersja5 = false;
        } else if (!potwierdzonoPolaczenie && !wersja5 && limity.mqtt5 && zglaszaj) {
            wersja5 = true;
        }
        ostroznie = polaczony || ostroznie;
        polaczony = false;
        przerwane = false;
        if (mosq != nullptr) mosquitto_destroy(mosq);
        mosq = nullptr;
        for (const Lot& l : wLocie)
            if (l.mid > 0 && l.mid < 65536) indeksMid[static_cast<std::size_t>(l.mid)] = 0;
        lotyZdjete = lotyWyslane;
        wLocie.clear();
        for (Luka& l : doOgloszenia) l.mid = 0;
        zapiszPotwierdzone();
        kolejka.przewin(potwierdzony);
        ostatniWyslany = potwierdzony;
        pamiecPoz = 0;
        wpisCzeka = false;
        nastepnaProba = Zegar::now() + opoznienie();
    }

    void przesunPotwierdzenia() {
        while (!wLocie.empty() && wLocie.front().ack) {
            potwierdzony = std::max(potwierdzony, wLocie.front().seq);
            const int mid = wLocie.front().mid;
            if (mid > 0 && mid < 65536 && indeksMid[static_cast<std::size_t>(mid)] == lotyZdjete + 1)
                indeksMid[static_cast<std::size_t>(mid)] = 0;
            wLocie.pop_front();
            ++lotyZdjete;
        }
        while (!pamiec.empty() && pamiec.front().seq <= potwierdzony) {
            bajtyPamieci -= pamiec.front().json.size() + pamiec.front().system.size() + 64;
            pamiec.pop_front();
            if (pamiecPoz > 0) --pamiecPoz;
        }
    }

    // The acknowledged mark goes to disk before more records go out, so that a killed
    // program sends again at most what was in flight.
    void zapiszPotwierdzone() {
        if (potwierdzony > kolejka.potwierdzone()) kolejka.potwierdzDo(potwierdzony);
        potwierdzonySeqA = potwierdzony;
    }

    // The next record to send: from the disk queue, then from memory. One whose seq is not
    // yet reserved on disk waits, so that a seq a consumer saw is never given again.
    bool nastepnyWpis() {
        if (wpisCzeka) {
            if (wpis.seq > rezerwacja) return false;
            wpisCzeka = false;
            return true;
        }
        if (!znajdzWpis()) return false;
        if (wpis.seq > rezerwacja) {
            wpisCzeka = true;
            return false;
        }
        return true;
    }

    bool znajdzWpis() {
        while (kolejka.nastepny(wpis))
            if (wpis.seq > ostatniWyslany) return true;
        while (pamiecPoz < pamiec.size()) {
            const TKolejkaMqtt::Wpis& p = pamiec[pamiecPoz++];
            if (p.seq > ostatniWyslany) {
                wpis = p;
                return true;
            }
        }
        return false;
    }

    std::size_t okno() const {
        if (ostroznie) return 1;
        return static_cast<std::size_t>(std::max(1, std::min(limity.okno, oknoBrokera)));
    }

    // Sends queued records while the window has room. True when the queue has run dry.
    bool podawaj() {
        zapiszPotwierdzone();
        // The library writes each message on its own; corked, the kernel sends them together.
        Korek korek(mosquitto_socket(mosq));
        while (wLocie.size() < okno()) {
            if (!nastepnyWpis()) return true;
            temat.assign(opcje.prefiks).append(1, '/').append(wpis.system).append("/record");
            int mid = 0;
            const int rc = mosquitto_publish_v5(mosq, &mid, temat.c_str(), static_cast<int>(wpis.json.size()),
                                                wpis.json.data(), 1, false, nullptr);
            if (rc == MOSQ_ERR_SUCCESS) {
                ++lotyWyslane;
                if (mid > 0 && mid < 65536) indeksMid[static_cast<std::size_t>(mid)] = lotyWyslane;
                wLocie.push_back({wpis.seq, mid, false, wpis.system, std::move(wpis.json)});
                wpis.json.clear();
            } else if (odrzucony(rc)) {
                ++lotyWyslane;
                odrzuc(wpis.seq, wpis.system, wpis.json, powod(rc));
                wLocie.push_back({wpis.seq, 0, true, {}, {}});
                przesunPotwierdzenia();
            } else {
                // The connection is failing: it is rebuilt and this record sent again after it.
                przerwane = true;
                rcRozlaczenia = rc;
                return false;
            }
            ostatniWyslany = wpis.seq;
            if (wpis.zarejestrowany) zapamietajStatus();
        }
        return false;
    }

    void zapamietajStatus() {
        auto it = statusy.find(wpis.system);
        if (it == statusy.end()) {
            if (statusy.size() >= maxSystemow) {
                for (auto s = statusy.begin(); s != statusy.end();) s = s->second.nowy ? std::next(s) : statusy.erase(s);
                if (statusy.size() >= maxSystemow) return;
            }
            it = statusy.emplace(wpis.system, StatusSystemu{}).first;
            it->second.system = wpis.system;
        }
        if (wLocie.empty() || wLocie.back().json.empty()) return;
        it->second.json = wLocie.back().json;
        it->second.zalegly = false;  // a record of it came: not overdue
        it->second.nowy = true;
        statusyZmienione = true;
    }

    void ustawZaleglosc(const std::string& nazwa, bool zalegly) {
        const std::string system = poziomTematu(cp1250NaUtf8(nazwa));
        auto it = statusy.find(system);
        if (it == statusy.end()) {
            if (statusy.size() >= maxSystemow) return;
            it = statusy.emplace(system, StatusSystemu{}).first;
            it->second.system = cp1250NaUtf8(nazwa);
        } else if (it->second.zalegly == zalegly) {
            return;
        }
        it->second.zalegly = zalegly;
        it->second.nowy = true;
        it->second.wyslany = {};
        statusyZmienione = true;
    }

    void wyslijStatusy(Zegar::time_point teraz, bool wszystkie) {
        for (auto& [system, s] : statusy) {
            if (!s.nowy || (!wszystkie && teraz - s.wyslany < okresStatusu)) continue;
            temat.assign(opcje.prefiks).append(1, '/').append(system).append("/status");
            const std::string j = jsonStanuSystemu(s.json, s.system, s.zalegly);
            mosquitto_publish_v5(mosq, nullptr, temat.c_str(), static_cast<int>(j.size()), j.data(), 1, true, nullptr);
            s.nowy = false;
            s.wyslany = teraz;
        }
    }

    void wyslijKomunikaty() {
        if (!komunikaty || mosq == nullptr) return;
        const std::string j = jsonKomunikatow(std::chrono::system_clock::now(), *komunikaty);
        mosquitto_publish_v5(mosq, nullptr, tematKomunikatow.c_str(), static_cast<int>(j.size()), j.data(), 1, true,
                             nullptr);
    }

    void wyslijLuki() {
        for (Luka& l : doOgloszenia) {
            if (l.mid != 0 || l.do_ > rezerwacja) continue;
            const std::string j = jsonLuki(l.od, l.do_, l.powod);
            int mid = 0;
            if (mosquitto_publish_v5(mosq, &mid, tematStanu.c_str(), static_cast<int>(j.size()), j.data(), 1, false,
                                     nullptr) == MOSQ_ERR_SUCCESS)
                l.mid = mid;
        }
    }

    std::string tekstLuk(std::uint64_t ogloszoneDo) const {
        std::string t;
        if (ogloszoneDo > 0) t = "do " + std::to_string(ogloszoneDo) + "\n";
        for (const Luka& l : doOgloszenia)
            t.append("luka ").append(std::to_string(l.od)).append(" ").append(std::to_string(l.do_)).append(" ")
                .append(l.powod).append("\n");
        return t;
    }

    std::string tekstStatusow() const {
        std::string t;
        for (const auto& [system, s] : statusy)
            t.append(system).append(s.zalegly ? "\t1\t" : "\t0\t").append(s.json).append("\n");
        return t;
    }

    // Once a second: the queue flushed to disk by the helper, acknowledged segments away,
    // the small files rewritten when they changed.
    void utrwal() {
        if (!kolejka.otwarta()) return;
        zapiszPotwierdzone();
        std::vector<std::string> pliki = kolejka.sprzatnij();
        std::string luki, stany;
        if (lukiZmienione) luki = tekstLuk(0);
        if (statusyZmienione) stany = tekstStatusow();
        const bool zapiszLuki = lukiZmienione, zapiszStatusy = statusyZmienione;
        lukiZmienione = statusyZmienione = false;
        utrwalacz.zlec([this, pliki = std::move(pliki), luki = std::move(luki), stany = std::move(stany), zapiszLuki,
                        zapiszStatusy] {
            TKolejkaMqtt::utrwalPliki(pliki, kolejka.katalog());
            if (zapiszLuki) kolejka.zapiszPlik("luki", luki);
            if (zapiszStatusy) kolejka.zapiszPlik("statusy", stany);
        });
    }

    // Waits for the network or the wake-up pipe, at most `czekaj`, and lets the library
    // read and write what is ready.
    void obsluz(ms czekaj) {
        pollfd p[2] = {{budzik[0], POLLIN, 0}, {-1, 0, 0}};
        nfds_t n = 1;
        const int gniazdo = mosq != nullptr ? mosquitto_socket(mosq) : -1;
        if (gniazdo >= 0) {
            p[1] = {gniazdo, static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0};
            n = 2;
        }
        const int r = ::poll(p, n, static_cast<int>(czekaj.count()));
        if (r > 0 && (p[0].revents & POLLIN) != 0) oproznijBudzik();
        if (mosq == nullptr) return;
        int rc = MOSQ_ERR_SUCCESS;
        if (n == 2 && (p[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) rc = mosquitto_loop_read(mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && n == 2 && (p[1].revents & POLLOUT) != 0) rc = mosquitto_loop_write(mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0) rc = mosquitto_loop_misc(mosq);
        if (rc != MOSQ_ERR_SUCCESS && !przerwane) {
            przerwane = true;
            rcRozlaczenia = rc;
        }
    }

    void petla() {
        pthread_setname_np(pthread_self(), "qd72-mqtt");
        watekRuszyl = true;
        for (const std::string& t : naPoczatek) zglos(t);
        naPoczatek.clear();
        auto utrwalenie = Zegar::now() + okresUtrwalania;
        while (!koniec) {
            auto teraz = Zegar::now();
            przyjmij();
            probujDysk(teraz);
            if (mosq == nullptr && teraz >= nastepnaProba) polacz();
            if (polaczony && krotkie > 0 && teraz - czasPolaczenia > stalePolaczenie) {
                krotkie = 0;
                krotkieZgloszone = false;
            }
            bool doKonca = false;
            if (polaczony) doKonca = podawaj();
            // Each system's last state: at once when the queue is sent, at most once a second
            // per system while it is not.
            if (polaczony) wyslijStatusy(Zegar::now(), doKonca);
            if (przerwane) {
                zerwane(true);
                continue;
            }
            teraz = Zegar::now();
            auto czekaj = std::min(ms(1000), doCzasu(utrwalenie, teraz));
            if (mosq == nullptr) czekaj = std::min(czekaj, doCzasu(nastepnaProba, teraz));
            if (!dyskDziala && (!kolejka.otwarta() || !pamiec.empty()))
                czekaj = std::min(czekaj, doCzasu(nastepnaProbaDysku, teraz));
            obsluz(czekaj);
            if (przerwane) zerwane(true);
            if (Zegar::now() >= utrwalenie) {
                utrwal();
                utrwalenie = Zegar::now() + okresUtrwalania;
            }
        }
        zamknij();
    }

    void zamknij() {
        przyjmij();
        if (rezerwacjaWToku) {
            // The seqs being reserved, so that the records numbered under them can go out.
            rezerwator.zakoncz();
            odbierzRezerwacje();
        }
        if (!dyskDziala) {
            nastepnaProbaDysku = {};
            probujDysk(Zegar::now());
        }
        if (mosq != nullptr && polaczony) {
            podawaj();
            wyslijStatusy(Zegar::now(), true);
            const auto koniecCzekania = Zegar::now() + czasZamykania;
            while (!wLocie.empty() && polaczony && !przerwane && Zegar::now() < koniecCzekania) {
                obsluz(std::min(ms(100), doCzasu(koniecCzekania, Zegar::now())));
                if (!przerwane && polaczony) podawaj();
            }
            if (!przerwane) {
                // A clean end sends no will: say it ourselves.
                mosquitto_publish_v5(mosq, nullptr, tematStanu.c_str(), 7, "offline", 1, true, nullptr);
                mosquitto_disconnect_v5(mosq, 0, nullptr);
                const auto koniecZamykania = Zegar::now() + czasZamykania;
                while (mosquitto_socket(mosq) >= 0 && Zegar::now() < koniecZamykania)
                    obsluz(std::min(ms(100), doCzasu(koniecZamykania, Zegar::now())));
            }
        }
        if (mosq != nullptr) mosquitto_destroy(mosq);
        mosq = nullptr;
        polaczony = false;

        // Records only memory held are gone with the program; records that never got a seq
        // were never numbered.
        for (const TKolejkaMqtt::Wpis& p : pamiec)
            if (p.seq > potwierdzony) pomin(p.seq, p.seq, "shutdown");
        if (!czekajace.empty())
            zglos("MQTT: " + std::to_string(czekajace.size()) +
                  " rekordów nie opublikowano: zabrakło numerów seq zapisanych na dysku");
        zamknijLuke();
        rezerwator.zakoncz();
        utrwalacz.zakoncz();
        if (!kolejka.otwarta()) return;
        zapiszPotwierdzone();
        // What was reserved and not used would be a gap at the next start: given back.
        std::string blad;
        const std::uint64_t ostatni = nastepnySeq - 1;
        if (numeracja && (!kolejka.zarezerwuj(ostatni, blad) || !kolejka.zapiszPlik("luki", tekstLuk(ostatni))))
            zglos("MQTT: nie zapisano stanu kolejki: " + blad);
        if (statusyZmienione) kolejka.zapiszPlik("statusy", tekstStatusow());
        TKolejkaMqtt::utrwalPliki(kolejka.sprzatnij(), kolejka.katalog());
    }
};

TPublikatorMqtt::TPublikatorMqtt(OpcjeMqtt opcje, std::string folder, Zdarzenie zdarzenie, Limity limity)
    : w_(std::make_unique<Wnetrze>(std::move(opcje), std::move(folder), std::move(zdarzenie), limity)) {}

TPublikatorMqtt::TPublikatorMqtt(OpcjeMqtt opcje, std::string folder, Zdarzenie zdarzenie)
    : TPublikatorMqtt(std::move(opcje), std::move(folder), std::move(zdarzenie), Limity{}) {}

TPublikatorMqtt::~TPublikatorMqtt() {
    if (w_->watek.joinable()) {
        w_->koniec = true;
        const char c = 'k';
        if (::write(w_->budzik[1], &c, 1) < 0) {
        }
        w_->watek.join();
    }
    for (const int fd : w_->budzik)
        if (fd >= 0) ::close(fd);
    // The password is not left behind in freed memory.
    std::fill(w_->haslo.haslo.begin(), w_->haslo.haslo.end(), '\0');
}

bool TPublikatorMqtt::uruchom(std::string& blad) {
    Wnetrze& w = *w_;
    if (w.watek.joinable()) return true;
    if (!w.opcje.wlaczone) {
        blad = "MQTT: brak adresu brokera (--mqtt)";
        return false;
    }
    if (!sprawdzOpcjeMqtt(w.opcje, blad)) return false;
    bibliotekaMqtt();
    if (!w.opcje.plikHasla.empty()) {
        if (!czytajHasloMqtt(w.opcje.plikHasla, w.haslo, blad)) return false;
        w.maHaslo = true;
        struct stat st {};
        if (::stat(w.opcje.plikHasla.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            w.naPoczatek.push_back("MQTT: plik " + w.opcje.plikHasla +
                                   " z hasłem mogą czytać inni użytkownicy; zalecane: chmod 600");
    }
    if (!w.opcje.plikCa.empty() && ::access(w.opcje.plikCa.c_str(), R_OK) != 0) {
        blad = "--mqtt-ca: nie można odczytać pliku " + w.opcje.plikCa + ": " + std::strerror(errno);
        return false;
    }
    w.wersja5 = w.limity.mqtt5;
    std::string bladKolejki;
    switch (w.kolejka.otworz(bladKolejki)) {
        case TKolejkaMqtt::Otwarcie::zajeta: blad = bladKolejki; return false;
        case TKolejkaMqtt::Otwarcie::ok: w.ustalNumeracje(); break;
        case TKolejkaMqtt::Otwarcie::blad: w.dyskNieDziala(bladKolejki); break;
    }
    w.adres = adresMqtt(w.opcje);
    w.klient = w.kolejka.klient();
    w.tematStanu = w.opcje.prefiks + "/recorder/" + w.klient + "/status";
    w.tematKomunikatow = w.opcje.prefiks + "/recorder/" + w.klient + "/messages";
    if (!w.kolejka.poprzedniKlient().empty())
        w.naPoczatek.push_back("MQTT: nowy identyfikator klienta " + w.klient + " (folder był używany jako " +
                               w.kolejka.poprzedniKlient() + " na innym komputerze lub w innym miejscu)");

    // Settings the library refuses fail here, not later on the thread.
    mosquitto* proba = w.nowyKlient(blad);
    if (proba == nullptr) return false;
    mosquitto_destroy(proba);

    if (::pipe2(w.budzik, O_NONBLOCK | O_CLOEXEC) != 0) {
        blad = std::string("MQTT: ") + std::strerror(errno);
        return false;
    }
    w.rezerwujJesliTrzeba();
    w.uruchomiony = true;
    w.watek = std::thread([&w] { w.petla(); });
    return true;
}

TPublikatorMqtt::Przyjecie TPublikatorMqtt::publikuj(const Rekord& r) {
    Wnetrze& w = *w_;
    const std::size_t razem = r.linia.size() + r.bateria.size() + r.temperatura.size() + r.blad.size();
    if (r.linia.size() > maxLinii || razem > 4 * maxLinii) return Przyjecie::nieRekord;
    thread_local WidokRekordu widok;
    if (!czytajRekord(r.linia, widok)) return Przyjecie::nieRekord;
    if (!w.uruchomiony) return Przyjecie::bladZapisu;
    Przyjecie wynik = Przyjecie::wKolejce;
    {
        std::lock_guard<std::mutex> l(w.mWejscia);
        Wnetrze::Przekazane& p = w.przekazane;
        if (p.dane.size() + razem > maxPrzekazania) {
            ++p.pominieteNaKoncu;
            wynik = Przyjecie::pelna;
        } else {
            p.wejscia.push_back({r.czas,
                                 {static_cast<std::uint32_t>(r.linia.size()), static_cast<std::uint32_t>(r.bateria.size()),
                                  static_cast<std::uint32_t>(r.temperatura.size()), static_cast<std::uint32_t>(r.blad.size())},
                                 r.zarejestrowany, p.pominieteNaKoncu});
            p.pominieteNaKoncu = 0;
            p.dane.append(r.linia).append(r.bateria).append(r.temperatura).append(r.blad);
        }
    }
    w.obudz();
    return wynik;
}

void TPublikatorMqtt::ustawZaleglosc(std::string_view system, bool zalegly) {
    {
        std::lock_guard<std::mutex> l(w_->mWejscia);
        w_->przekazane.zaleglosci[std::string(system)] = zalegly;
    }
    if (w_->uruchomiony) w_->obudz();
}

void TPublikatorMqtt::ustawKomunikaty(std::vector<std::string> komunikaty) {
    {
        std::lock_guard<std::mutex> l(w_->mWejscia);
        w_->przekazane.komunikaty = std::move(komunikaty);
    }
    if (w_->uruchomiony) w_->obudz();
}

TPublikatorMqtt::Stan TPublikatorMqtt::stan() const {
    return {w_->polaczony.load(), w_->ostatniSeqA.load(), w_->potwierdzonySeqA.load(), w_->kolejka.bajty(),
            w_->dyskA.load()};
}

std::string TPublikatorMqtt::klient() const { return w_->uruchomiony ? w_->klient : std::string(); }

void publikujRekord(TPublikatorMqtt& publikator, const WynikZapisu& w, const TSystem* system, Czas czas) {
    if (!w.takt) return;
    TPublikatorMqtt::Rekord r;
    r.linia = w.linia;
    r.czas = czas;
    if (system != nullptr) {
        r.bateria = system->napBaterii;
        r.temperatura = system->tempBaterii;
        r.blad = system->error;
        r.zarejestrowany = true;
    }
    publikator.publikuj(r);
}

}  // namespace qd72
