// The hub's MQTT side: one connection with a persistent session (clean start off, MQTT 5
// session expiry; MQTT 3.1.1 with clean session off where the broker speaks no 5), QoS 1
// subscriptions under each filter, every message into a bounded queue for the writer.
//
// libmosquitto acknowledges a QoS 1 message before the program sees it, so nothing here
// relies on the acknowledgement: a message lost between the broker and the database leaves
// a hole in its recorder's seq, which the hub asks for again. While the queue is full the
// connection is not read: the broker keeps the messages in the session, and after the
// keep-alive lapses it drops the connection, which comes back once the queue has room.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/opcje_mqtt.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace qd72::hub {

struct Wiadomosc {
    std::string temat, tresc;
    std::string rejestrator;  // the publisher's "recorder" user property (MQTT 5), when it gave one
    std::int64_t odebrano = 0;  // ms, wall clock
};

class TOdbiornik {
public:
    using Dziennik = std::function<void(const std::string&)>;
    struct Limity {
        std::size_t maxBajtow = 64u << 20;  // messages waiting for the writer
        std::size_t maxWiadomosci = 1u << 20;
        std::size_t maxWiadomosc = 256u << 10;  // a larger message is cut to this (and refused)
        int sesjaS = 86400;                     // the broker keeps the session this long without the hub
    };

    // filtry: the subscription's topics, whole (with $share/... where shared).
    TOdbiornik(OpcjeMqtt opcje, std::string klient, std::vector<std::string> tematy, Dziennik dziennik, Limity limity);
    ~TOdbiornik();
    TOdbiornik(const TOdbiornik&) = delete;
    TOdbiornik& operator=(const TOdbiornik&) = delete;

    // Reads the password file and starts the thread. False with a reason.
    bool uruchom(std::string& blad);
    void zatrzymaj();

    // Takes up to `najwiecej` messages, waiting at most czekajMs for the first.
    void wez(std::vector<Wiadomosc>& wy, std::size_t najwiecej, int czekajMs);
    std::size_t czekajace();
    // Publishes (QoS 1, not retained) once connected; the oldest go first.
    void publikuj(std::string temat, std::string tresc);
    bool polaczony() const { return polaczony_; }

private:
    void petla();
    void polacz();
    void rozlaczono(int rc);
    bool osiagalny(std::string& powod);
    static void naPolaczenie(mosquitto*, void*, int rc, int, const mosquitto_property*);
    static void naRozlaczenie(mosquitto*, void*, int rc, const mosquitto_property*);
    static void naWiadomosc(mosquitto*, void*, const mosquitto_message*, const mosquitto_property*);

    const OpcjeMqtt opcje_;
    const std::string klient_;
    const std::vector<std::string> tematy_;
    const Dziennik dziennik_;
    const Limity limity_;
    std::string uzytkownik_, haslo_;
    bool maHaslo_ = false;

    mosquitto* mosq_ = nullptr;
    bool wersja5_ = true;
    bool potwierdzono_ = false;
    bool przerwane_ = false;
    bool odNowa_ = false;  // try again at once (in the other protocol version)
    int rcRozlaczenia_ = 0;
    int proby_ = 0;
    std::string ostatniBlad_;
    std::int64_t nastepnaProba_ = 0;
    std::atomic<bool> polaczony_{false};
    std::atomic<bool> koniec_{false};
    int budzik_[2] = {-1, -1};
    std::thread watek_;

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Wiadomosc> kolejka_;
    std::size_t bajty_ = 0;
    std::deque<std::pair<std::string, std::string>> doWyslania_;
    bool pelna_ = false;
};

}  // namespace qd72::hub
