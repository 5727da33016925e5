/*
 * Keeps one MQTT connection on a thread of its own and hands what arrives to a writer through a
 * queue. uruchom starts petla, which connects through polacz, drives libmosquitto's loop calls
 * itself and cleans up through rozlaczono. The static callbacks run inside those calls and report
 * a broken connection through flags, which petla acts on once the call has returned. Other threads
 * meet it in wez and publikuj, share the two queues, bajty_ and pelna_ under m_, and wake its poll
 * with a byte in the budzik_ pipe. Connection state such as mosq_, wersja5_ and proby_ belongs to
 * that thread and has no lock.
 */
#include "hub/odbiornik.h"
#include "hub/wiadomosc.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qd72::hub {

namespace {

constexpr int keepalive = 30;

// Steady clock, so that setting the wall clock neither delays nor hurries the next connection try.
std::int64_t terazMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// For MOSQ_ERR_ERRNO the cause is in errno, so call this before another call can overwrite it.
std::string powod(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

TOdbiornik::TOdbiornik(OpcjeMqtt opcje, std::string klient, std::vector<std::string> tematy, Dziennik dziennik,
                       Limity limity)
    : opcje_(std::move(opcje)), klient_(std::move(klient)), tematy_(std::move(tematy)), dziennik_(std::move(dziennik)),
      limity_(limity) {}

// The thread has to end before the pipe closes, because petla polls and reads it, and before the
// password is overwritten, because polacz uses it.
TOdbiornik::~TOdbiornik() {
    zatrzymaj();
    for (int fd : budzik_)
        if (fd >= 0) ::close(fd);
    std::fill(haslo_.begin(), haslo_.end(), '\0');
}

bool TOdbiornik::uruchom(std::string& blad) {
    // A static initialiser runs once per process, however many receivers are started.
    static const int raz = mosquitto_lib_init();
    (void)raz;
    // The files are checked before the thread exists, so a bad setting reaches the caller as a
    // reason instead of coming back as failed tries in the log.
    if (!opcje_.plikHasla.empty()) {
        HasloMqtt h;
        if (!czytajHasloMqtt(opcje_.plikHasla, h, blad)) return false;
        uzytkownik_ = h.uzytkownik;
        haslo_ = h.haslo;
        std::fill(h.haslo.begin(), h.haslo.end(), '\0');
        maHaslo_ = true;
    }
    if (!opcje_.plikCa.empty() && ::access(opcje_.plikCa.c_str(), R_OK) != 0) {
        blad = "--mqtt-ca: nie można odczytać pliku " + opcje_.plikCa + ": " + std::strerror(errno);
        return false;
    }
    // Non-blocking at both ends: petla reads until the pipe is empty, where a blocking read would
    // hang, and a writer does not wait on a full pipe.
    if (::pipe2(budzik_, O_NONBLOCK | O_CLOEXEC) != 0) {
        blad = std::string("MQTT: ") + std::strerror(errno);
        return false;
    }
    watek_ = std::thread([this] { petla(); });
    return true;
}

// Does nothing when the thread never started or is already joined, so the destructor may follow an
// explicit call. koniec_ is set before the byte is written, so the woken poll finds it. Queued
// messages stay, and wez can still take them.
void TOdbiornik::zatrzymaj() {
    if (!watek_.joinable()) return;
    koniec_ = true;
    const char c = 'k';
    if (::write(budzik_[1], &c, 1) < 0) {
    }
    cv_.notify_all();
    watek_.join();
}

// Appends to wy, and najwiecej bounds its whole size: with 30 entries already there and a limit of
// 100, at most 70 are taken.
void TOdbiornik::wez(std::vector<Wiadomosc>& wy, std::size_t najwiecej, int czekajMs) {
    std::unique_lock<std::mutex> l(m_);
    if (kolejka_.empty())
        cv_.wait_for(l, std::chrono::milliseconds(czekajMs), [&] { return !kolejka_.empty() || koniec_; });
    while (!kolejka_.empty() && wy.size() < najwiecej) {
        bajty_ -= kolejka_.front().tresc.size() + kolejka_.front().temat.size();
        wy.push_back(std::move(kolejka_.front()));
        kolejka_.pop_front();
    }
    // Reading resumes only when both measures are under half their limits, so the connection does
    // not flip between full and open with each message. With 64 MiB allowed that means below 32
    // MiB. The byte wakes petla, which holds back reconnecting as well as reading.
    if (pelna_ && bajty_ < limity_.maxBajtow / 2 && kolejka_.size() < limity_.maxWiadomosci / 2) {
        pelna_ = false;
        const char c = 'w';
        if (::write(budzik_[1], &c, 1) < 0) {
        }
    }
}

std::size_t TOdbiornik::czekajace() {
    std::lock_guard<std::mutex> l(m_);
    return kolejka_.size();
}

void TOdbiornik::publikuj(std::string temat, std::string tresc) {
    {
        std::lock_guard<std::mutex> l(m_);
        // At 10000 waiting entries the oldest gives way, so a long outage cannot grow the list
        // without bound.
        if (doWyslania_.size() >= 10000) doWyslania_.pop_front();
        doWyslania_.emplace_back(std::move(temat), std::move(tresc));
    }
    const char c = 'p';
    if (::write(budzik_[1], &c, 1) < 0) {
    }
}

void TOdbiornik::naPolaczenie(mosquitto* m, void* obj, int rc, int, const mosquitto_property*) {
    auto& o = *static_cast<TOdbiornik*>(obj);
    // Set for a refusal too: rozlaczono changes the protocol version only when no answer came at
    // all.
    o.potwierdzono_ = true;
    if (rc != 0) {
        // The refusal may carry the MQTT 5 code or the 3.1.1 one, so both count. odNowa_ makes
        // rozlaczono skip the wait before the next try.
        if (o.wersja5_ && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            o.wersja5_ = false;
            o.dziennik_("MQTT: broker nie obsługuje MQTT 5; połączenie w MQTT 3.1.1");
            o.odNowa_ = true;
        } else {
            const std::string t = std::string("broker odmówił połączenia: ") +
                                  (o.wersja5_ ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc));
            if (t != o.ostatniBlad_) o.dziennik_("MQTT: " + adresMqtt(o.opcje_) + ": " + t);
            o.ostatniBlad_ = t;
        }
        o.przerwane_ = true;
        o.rcRozlaczenia_ = MOSQ_ERR_CONN_REFUSED;
        return;
    }
    std::vector<char*> t;
    for (const std::string& s : o.tematy_) t.push_back(const_cast<char*>(s.c_str()));
    // Done on every connect, even if the broker kept the session: a repeated filter replaces the
    // old subscription, and a session that expired gets its filters back.
    const int s = mosquitto_subscribe_multiple(m, nullptr, static_cast<int>(t.size()), t.data(), 1, 0, nullptr);
    if (s != MOSQ_ERR_SUCCESS) o.dziennik_("MQTT: subskrypcja nie powiodła się: " + powod(s));
    o.polaczony_ = true;
    o.proby_ = 0;
    o.ostatniBlad_.clear();
    o.dziennik_("MQTT: połączono z " + adresMqtt(o.opcje_) + " (klient " + o.klient_ + ", MQTT " +
                (o.wersja5_ ? "5" : "3.1.1") + ")");
}

void TOdbiornik::naRozlaczenie(mosquitto*, void* obj, int rc, const mosquitto_property*) {
    auto& o = *static_cast<TOdbiornik*>(obj);
    // The first cause wins: a disconnect after a refusal must not replace the code that
    // naPolaczenie recorded.
    if (o.przerwane_) return;
    o.przerwane_ = true;
    o.rcRozlaczenia_ = rc;
}

void TOdbiornik::naWiadomosc(mosquitto*, void* obj, const mosquitto_message* w, const mosquitto_property* wlasnosci) {
    auto& o = *static_cast<TOdbiornik*>(obj);
    Wiadomosc m;
    m.temat = w->topic ? w->topic : "";
    // One byte past the limit is kept, so a message that was too large still shows: with a limit
    // of 262144, 300000 bytes are cut to 262145.
    const std::size_t dl = std::min(static_cast<std::size_t>(w->payloadlen < 0 ? 0 : w->payloadlen),
                                    o.limity_.maxWiadomosc + 1);
    m.tresc.assign(static_cast<const char*>(w->payload), dl);
    m.odebrano = scianaMs();
    bool pomin = false;
    // Only the first lookup runs with pomin false. Later ones start at the pair just found and
    // must skip it, or the loop would find it for ever. The library allocates k and v for each
    // pair, so they are freed on each pass.
    for (const mosquitto_property* p = wlasnosci; p != nullptr && m.rejestrator.empty(); pomin = true) {
        char* k = nullptr;
        char* v = nullptr;
        p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &k, &v, pomin);
        if (p != nullptr && k && v && std::strcmp(k, "recorder") == 0) m.rejestrator = v;
        std::free(k);
        std::free(v);
    }
    {
        std::lock_guard<std::mutex> l(o.m_);
        o.bajty_ += m.tresc.size() + m.temat.size();
        o.kolejka_.push_back(std::move(m));
        // Checked after the push, so the message that reaches a limit is still kept.
        if (o.bajty_ >= o.limity_.maxBajtow || o.kolejka_.size() >= o.limity_.maxWiadomosci) o.pelna_ = true;
    }
    o.cv_.notify_one();
}

// Tries a plain TCP connect first, because the library's own connect blocks and zatrzymaj could
// not interrupt it. Each address gets up to 5 s, and a byte in budzik_ ends the wait early.
bool TOdbiornik::osiagalny(std::string& powodBledu) {
    addrinfo wskazowki{};
    wskazowki.ai_family = AF_UNSPEC;
    wskazowki.ai_socktype = SOCK_STREAM;
    addrinfo* adresy = nullptr;
    const int g = ::getaddrinfo(opcje_.host.c_str(), std::to_string(opcje_.port).c_str(), &wskazowki, &adresy);
    if (g != 0) {
        powodBledu = ::gai_strerror(g);
        return false;
    }
    bool ok = false;
    for (const addrinfo* a = adresy; a != nullptr && !ok && !koniec_; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        int e = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (e == EINPROGRESS) {
            pollfd p[2] = {{s, POLLOUT, 0}, {budzik_[0], POLLIN, 0}};
            if (::poll(p, 2, 5000) <= 0 || (p[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
                e = ETIMEDOUT;
            } else {
                socklen_t d = sizeof e;
                // A writable socket only says that the connect has finished; SO_ERROR says how,
                // with 0 for success.
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &d) != 0) e = errno;
            }
        }
        ::close(s);
        ok = e == 0;
        if (!ok) powodBledu = std::strerror(e);
    }
    ::freeaddrinfo(adresy);
    return ok && !koniec_;
}

void TOdbiornik::polacz() {
    std::string blad;
    // Logs a reason only when it differs from the last one, then sets the next try: the waits are
    // 500, 1000, 2000, 4000 and from then on 5000 ms, as 500 << 4 = 8000 is capped.
    auto nieUdane = [&](const std::string& t) {
        if (t != ostatniBlad_) dziennik_("MQTT: " + adresMqtt(opcje_) + ": " + t);
        ostatniBlad_ = t;
        nastepnaProba_ = terazMs() + std::min(5000, 500 << std::min(proby_++, 4));
    };
    if (!osiagalny(blad)) return nieUdane("nie można połączyć: " + blad);
    // The session is kept: what comes while the hub is away waits for it at the broker.
    mosq_ = mosquitto_new(klient_.c_str(), false, this);
    if (mosq_ == nullptr) return nieUdane(std::strerror(errno));
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, wersja5_ ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_RECEIVE_MAXIMUM, 1000);
    mosquitto_connect_v5_callback_set(mosq_, naPolaczenie);
    mosquitto_disconnect_v5_callback_set(mosq_, naRozlaczenie);
    mosquitto_message_v5_callback_set(mosq_, naWiadomosc);
    if (maHaslo_) mosquitto_username_pw_set(mosq_, uzytkownik_.c_str(), haslo_.c_str());
    if (opcje_.tls) {
        const char* ca = opcje_.plikCa.empty() ? nullptr : opcje_.plikCa.c_str();
        const int rc = mosquitto_tls_set(mosq_, ca, ca ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            return nieUdane("--mqtt-ca: " + powod(rc));
        }
    }
    // Session expiry exists only in MQTT 5; in 3.1.1 the false given to mosquitto_new is enough to
    // ask for a lasting session.
    mosquitto_property* wlasnosci = nullptr;
    if (wersja5_)
        mosquitto_property_add_int32(&wlasnosci, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     static_cast<std::uint32_t>(limity_.sesjaS));
    potwierdzono_ = false;
    przerwane_ = false;
    const int rc = mosquitto_connect_bind_v5(mosq_, opcje_.host.c_str(), opcje_.port, keepalive, nullptr, wlasnosci);
    mosquitto_property_free_all(&wlasnosci);
    if (rc != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return nieUdane("nie można połączyć: " + powod(rc));
    }
}

// Destroys the client, so it must not be called from a callback, where the library is still using
// it.
void TOdbiornik::rozlaczono(int rc) {
    if (polaczony_) dziennik_("MQTT: rozłączono z " + adresMqtt(opcje_) + ": " + powod(rc));
    // Closed before any answer to the CONNECT: the next try speaks the other version.
    else if (!potwierdzono_ && rc != MOSQ_ERR_CONN_REFUSED) wersja5_ = !wersja5_;
    polaczony_ = false;
    przerwane_ = false;
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    nastepnaProba_ = odNowa_ ? 0 : terazMs() + std::min(5000, 500 << std::min(proby_++, 4));
    odNowa_ = false;
}

// The poll waits at most 100 ms while a client exists, so that mosquitto_loop_misc, which looks
// after the keep-alive, also runs on a quiet connection.
void TOdbiornik::petla() {
    while (!koniec_) {
        bool pelna;
        {
            std::lock_guard<std::mutex> l(m_);
            pelna = pelna_;
        }
        if (mosq_ == nullptr && !pelna && terazMs() >= nastepnaProba_) polacz();
        if (mosq_ != nullptr && polaczony_) {
            std::deque<std::pair<std::string, std::string>> wyslij;
            {
                std::lock_guard<std::mutex> l(m_);
                // The swap takes the whole list at once, so publikuj is not held up while the
                // library sends.
                wyslij.swap(doWyslania_);
            }
            for (const auto& [t, tresc] : wyslij)
                mosquitto_publish_v5(mosq_, nullptr, t.c_str(), static_cast<int>(tresc.size()), tresc.data(), 1, false,
                                     nullptr);
        }
        pollfd p[2] = {{budzik_[0], POLLIN, 0}, {-1, 0, 0}};
        nfds_t n = 1;
        const int gniazdo = mosq_ ? mosquitto_socket(mosq_) : -1;
        if (gniazdo >= 0) {
            // A full queue reads nothing more: the broker holds the rest.
            p[1] = {gniazdo, static_cast<short>((pelna ? 0 : POLLIN) | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
            n = 2;
        }
        ::poll(p, n, mosq_ ? 100 : 200);
        if ((p[0].revents & POLLIN) != 0) {
            char b[64];
            while (::read(budzik_[0], b, sizeof b) > 0) {
            }
        }
        if (mosq_ == nullptr) continue;
        int rc = MOSQ_ERR_SUCCESS;
        if (n == 2 && (p[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) rc = mosquitto_loop_read(mosq_, 1);
        if (rc == MOSQ_ERR_SUCCESS && n == 2 && (p[1].revents & POLLOUT) != 0) rc = mosquitto_loop_write(mosq_, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) >= 0) rc = mosquitto_loop_misc(mosq_);
        // A loop call can fail without naRozlaczenie having set the flag; the failure is recorded
        // here so that both ways lead to the one cleanup below.
        if (rc != MOSQ_ERR_SUCCESS && !przerwane_) {
            przerwane_ = true;
            rcRozlaczenia_ = rc;
        }
        if (przerwane_) rozlaczono(rcRozlaczenia_);
    }
    if (mosq_ != nullptr) {
        // Without properties the DISCONNECT leaves the expiry from the CONNECT in force, so the
        // broker goes on keeping the session.
        mosquitto_disconnect_v5(mosq_, 0, nullptr);
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    polaczony_ = false;
}

}  // namespace qd72::hub
