#include "mqtt/publikator.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "mqtt/json_rekordu.h"
#include "mqtt/kolejka.h"

namespace qd72 {

namespace {

using Zegar = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

constexpr int keepalive = 30;                     // seconds
constexpr std::size_t maxLinii = 8 * 1024;        // far above any record line
constexpr std::size_t maxSystemow = 64;           // systems whose last state is kept
constexpr auto okresUtrwalania = ms(1000);        // fsync of the queue, its state file
constexpr auto okresStatusu = ms(1000);           // retained state of one system at most this often
constexpr auto czasZamykania = ms(1000);          // waiting for acknowledgements at the end
constexpr auto czasLaczenia = ms(5000);           // a broker's host that does not answer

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

}  // namespace

struct TPublikatorMqtt::Wnetrze {
    Wnetrze(OpcjeMqtt o, std::string folder, Zdarzenie z, Limity l)
        : opcje(std::move(o)), zdarzenie(std::move(z)), limity(l),
          kolejka(std::move(folder), TKolejkaMqtt::Limity{l.maxBajtow, l.segment}) {}

    const OpcjeMqtt opcje;
    const Zdarzenie zdarzenie;
    const Limity limity;
    TKolejkaMqtt kolejka;
    HasloMqtt haslo;
    bool maHaslo = false;
    std::string adres;       // for messages
    std::string tematStanu;  // PREFIX/recorder/<client>/status
    std::vector<std::string> naPoczatek;  // found before the thread ran

    int budzik[2] = {-1, -1};
    std::atomic<bool> sygnal{true};  // the thread will look at the queue without being woken
    std::atomic<bool> koniec{false};
    std::atomic<bool> polaczony{false};
    std::thread watek;

    // The thread's own.
    struct Lot {
        std::uint64_t seq;
        int mid;
        bool ack;
    };
    struct StatusSystemu {
        std::string json;
        bool nowy = false;
        Zegar::time_point wyslany{};
    };
    mosquitto* mosq = nullptr;
    std::deque<Lot> wLocie;
    std::map<std::string, StatusSystemu> statusy;
    TKolejkaMqtt::Wpis wpis;
    Zegar::time_point nastepnaProba{};
    int proby = 0;
    std::string ostatniBlad;  // of connecting, reported once until it changes
    std::string ostatniLog;   // the library's last error line
    bool przerwane = false;
    bool odmowa = false;  // the broker refused this connection, and that was reported
    int rcRozlaczenia = MOSQ_ERR_SUCCESS;

    void zglos(const std::string& t) {
        if (zdarzenie) zdarzenie(t);
    }

    // --- the library's callbacks, all on the thread, inside mosquitto_loop_read/write ---
    static Wnetrze& ja(void* obj) { return *static_cast<Wnetrze*>(obj); }

    static void naPolaczenie(mosquitto*, void* obj, int rc) {
        Wnetrze& w = ja(obj);
        if (rc != 0) {
            w.bladPolaczenia(std::string("broker odmówił połączenia: ") + mosquitto_connack_string(rc));
            w.odmowa = true;
            return;
        }
        w.polaczony = true;
        w.proby = 0;
        w.ostatniBlad.clear();
        w.zglos("MQTT: połączono z " + w.adres + " (klient " + w.kolejka.klient() + ")");
        mosquitto_publish(w.mosq, nullptr, w.tematStanu.c_str(), 6, "online", 1, true);
        for (auto& s : w.statusy) s.second.nowy = true;  // a restarted broker may have lost them
    }

    static void naRozlaczenie(mosquitto*, void* obj, int rc) {
        Wnetrze& w = ja(obj);
        w.przerwane = true;
        w.rcRozlaczenia = rc;
    }

    static void naPotwierdzenie(mosquitto*, void* obj, int mid) {
        Wnetrze& w = ja(obj);
        for (Lot& l : w.wLocie) {
            if (!l.ack && l.mid == mid) {
                l.ack = true;
                break;
            }
        }
        w.przesunPotwierdzenia();
    }

    static void naLog(mosquitto*, void* obj, int poziom, const char* tekst) {
        if ((poziom & MOSQ_LOG_ERR) != 0 && tekst != nullptr) ja(obj).ostatniLog = tekst;
    }

    // --- the connection ---
    mosquitto* nowyKlient(std::string& blad) {
        mosquitto* m = mosquitto_new(kolejka.klient().c_str(), true, this);
        if (m == nullptr) {
            blad = std::string("MQTT: ") + std::strerror(errno);
            return nullptr;
        }
        auto zle = [&](int rc, const char* co) {
            if (rc == MOSQ_ERR_SUCCESS) return false;
            blad = std::string("MQTT: ") + co + ": " + powod(rc);
            return true;
        };
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, limity.okno + static_cast<int>(maxSystemow) + 1);
        mosquitto_connect_callback_set(m, naPolaczenie);
        mosquitto_disconnect_callback_set(m, naRozlaczenie);
        mosquitto_publish_callback_set(m, naPotwierdzenie);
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
        const int rc = mosquitto_connect(mosq, opcje.host.c_str(), opcje.port, keepalive);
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
        if (zglaszaj) {
            std::string t = powod(rcRozlaczenia);
            if (!ostatniLog.empty()) t += " (" + ostatniLog + ")";
            if (polaczony) zglos("MQTT: rozłączono z " + adres + ": " + t);
            else if (!odmowa) bladPolaczenia("nie można połączyć: " + t);  // e.g. the TLS handshake failed
        }
        polaczony = false;
        przerwane = false;
        if (mosq != nullptr) mosquitto_destroy(mosq);
        mosq = nullptr;
        wLocie.clear();
        kolejka.przewin();
        nastepnaProba = Zegar::now() + opoznienie();
    }

    void przesunPotwierdzenia() {
        std::uint64_t ostatni = 0;
        while (!wLocie.empty() && wLocie.front().ack) {
            ostatni = wLocie.front().seq;
            wLocie.pop_front();
        }
        if (ostatni != 0) kolejka.potwierdzDo(ostatni);
    }

    // Sends queued records while the window has room. True when the queue has run dry.
    bool podawaj() {
        // The library writes each message on its own; corked, the kernel sends them together.
        Korek korek(mosquitto_socket(mosq));
        for (;;) {
            if (wLocie.size() >= static_cast<std::size_t>(limity.okno)) break;
            if (!kolejka.nastepny(wpis)) {
                przesunPotwierdzenia();
                return true;
            }
            const std::string temat = opcje.prefiks + "/" + wpis.system + "/record";
            int mid = 0;
            const int rc = mosquitto_publish(mosq, &mid, temat.c_str(), static_cast<int>(wpis.json.size()),
                                             wpis.json.data(), 1, false);
            if (rc == MOSQ_ERR_SUCCESS) {
                wLocie.push_back({wpis.seq, mid, false});
            } else if (odrzucony(rc)) {
                zglos("MQTT: rekord seq " + std::to_string(wpis.seq) + " odrzucony: " + powod(rc));
                wLocie.push_back({wpis.seq, 0, true});
            } else {
                // The connection is failing: it is rebuilt and this record sent again after it.
                przerwane = true;
                rcRozlaczenia = rc;
                return false;
            }
            zapamietajStatus();
        }
        przesunPotwierdzenia();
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
        }
        it->second.json = wpis.json;
        it->second.nowy = true;
    }

    void wyslijStatusy(Zegar::time_point teraz, bool wszystkie) {
        for (auto& [system, s] : statusy) {
            if (!s.nowy || (!wszystkie && teraz - s.wyslany < okresStatusu)) continue;
            const std::string temat = opcje.prefiks + "/" + system + "/status";
            mosquitto_publish(mosq, nullptr, temat.c_str(), static_cast<int>(s.json.size()), s.json.data(), 1, true);
            s.nowy = false;
            s.wyslany = teraz;
        }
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
        for (const std::string& t : naPoczatek) zglos(t);
        auto utrwalenie = Zegar::now() + okresUtrwalania;
        while (!koniec) {
            for (const std::string& t : kolejka.zdarzenia()) zglos(t);
            if (mosq == nullptr && Zegar::now() >= nastepnaProba) polacz();
            bool doKonca = false;
            if (polaczony && wLocie.size() < static_cast<std::size_t>(limity.okno)) {
                // Reset before reading, so that a record appended meanwhile wakes the thread again.
                sygnal.store(false);
                doKonca = podawaj();
            }
            // Each system's last state: at once when the queue is sent, at most once a second
            // per system while it is not.
            if (polaczony) wyslijStatusy(Zegar::now(), doKonca);
            if (przerwane) {
                zerwane(true);
                continue;
            }
            const auto teraz = Zegar::now();
            auto czekaj = std::min(ms(1000), doCzasu(utrwalenie, teraz));
            if (mosq == nullptr) czekaj = std::min(czekaj, doCzasu(nastepnaProba, teraz));
            obsluz(czekaj);
            if (przerwane) zerwane(true);
            if (Zegar::now() >= utrwalenie) {
                kolejka.utrwal();
                utrwalenie = Zegar::now() + okresUtrwalania;
            }
        }
        zamknij();
    }

    void zamknij() {
        for (const std::string& t : kolejka.zdarzenia()) zglos(t);
        if (mosq != nullptr && polaczony) {
            wyslijStatusy(Zegar::now(), true);
            const auto koniecCzekania = Zegar::now() + czasZamykania;
            while (!wLocie.empty() && polaczony && !przerwane && Zegar::now() < koniecCzekania)
                obsluz(std::min(ms(100), doCzasu(koniecCzekania, Zegar::now())));
            if (!przerwane) {
                // A clean end sends no will: say it ourselves.
                mosquitto_publish(mosq, nullptr, tematStanu.c_str(), 7, "offline", 1, true);
                mosquitto_disconnect(mosq);
                const auto koniecZamykania = Zegar::now() + czasZamykania;
                while (mosquitto_socket(mosq) >= 0 && Zegar::now() < koniecZamykania)
                    obsluz(std::min(ms(100), doCzasu(koniecZamykania, Zegar::now())));
            }
        }
        if (mosq != nullptr) mosquitto_destroy(mosq);
        mosq = nullptr;
        polaczony = false;
        kolejka.utrwal();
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
    if (!w.kolejka.otworz(blad)) return false;
    w.adres = adresMqtt(w.opcje);
    w.tematStanu = w.opcje.prefiks + "/recorder/" + w.kolejka.klient() + "/status";

    // Settings the library refuses fail here, not later on the thread.
    mosquitto* proba = w.nowyKlient(blad);
    if (proba == nullptr) return false;
    mosquitto_destroy(proba);

    const TKolejkaMqtt::Stan s = w.kolejka.stan();
    if (s.ostatni > s.potwierdzony)
        w.naPoczatek.push_back("MQTT: w kolejce czekają rekordy seq " + std::to_string(s.potwierdzony + 1) + "-" +
                               std::to_string(s.ostatni) + " z poprzedniego uruchomienia");
    if (::pipe2(w.budzik, O_NONBLOCK | O_CLOEXEC) != 0) {
        blad = std::string("MQTT: ") + std::strerror(errno);
        return false;
    }
    w.watek = std::thread([&w] { w.petla(); });
    return true;
}

TPublikatorMqtt::Przyjecie TPublikatorMqtt::publikuj(std::string_view linia, std::string_view bateria,
                                                     std::string_view temperatura, std::string_view blad) {
    Wnetrze& w = *w_;
    if (linia.size() > maxLinii) return Przyjecie::nieRekord;
    thread_local WidokRekordu widok;
    thread_local JsonRekordu json;
    if (!jsonRekordu(linia, bateria, temperatura, blad, widok, json)) return Przyjecie::nieRekord;
    if (!w.watek.joinable()) return Przyjecie::bladZapisu;
    const TKolejkaMqtt::Wynik wynik = w.kolejka.dopisz(json);
    if (!w.sygnal.exchange(true)) {
        const char c = 'r';
        if (::write(w.budzik[1], &c, 1) < 0) {
        }
    }
    switch (wynik) {
        case TKolejkaMqtt::Wynik::wKolejce: return Przyjecie::wKolejce;
        case TKolejkaMqtt::Wynik::pelna: return Przyjecie::pelna;
        case TKolejkaMqtt::Wynik::bladZapisu: break;
    }
    return Przyjecie::bladZapisu;
}

TPublikatorMqtt::Stan TPublikatorMqtt::stan() const {
    const TKolejkaMqtt::Stan k = w_->kolejka.stan();
    return {w_->polaczony.load(), k.ostatni, k.potwierdzony, k.bajty};
}

void publikujRekord(TPublikatorMqtt& publikator, const WynikZapisu& w, const TSystem* system) {
    if (!w.takt) return;
    static const std::string brak;
    publikator.publikuj(w.linia, system ? system->napBaterii : brak, system ? system->tempBaterii : brak,
                        system ? system->error : brak);
}

}  // namespace qd72
