// Publishes records to an MQTT broker (QoS 1) without ever making the caller wait on the
// network or the disk: publikuj() hands the record over and returns; the publisher's own
// thread numbers it (seq), builds its JSON, appends it to the queue on disk and sends the
// queue in order, forgetting a record only when the broker has acknowledged it.
//
// Topics, with PREFIX from --mqtt-topic:
//   PREFIX/<system>/record             every record, JSON (see json_rekordu.h)
//   PREFIX/<system>/status             a registered system's last record with "overdue",
//                                      retained; none for a system that is not registered
//   PREFIX/recorder/<client>/status    "online" / "offline", retained; "offline" is also the
//                                      will, sent by the broker when the connection dies.
//                                      Every gap in seq also comes here, not retained:
//                                      {"gap": {"from": A, "to": B}, "reason": "..."}
//   PREFIX/recorder/<client>/messages  the recorder's operator lines, retained:
//                                      {"time": "...", "messages": ["...", ...]}
//   PREFIX/<system>/alarm              the system's trigger levels that last, retained
//   PREFIX/<system>/alarm/event        each level entered or left (QoS 1, not retained);
//                                      both JSON as recording/alarmy.h builds them
//
// What a consumer gets: every record at least once, in seq order per connection; after a
// crash or kill of the program at most one in-flight window (Limity::okno) of records
// again; seq never repeats for another record, so duplicates go by seq, and every seq
// that will never come is announced as a gap.
//
// MQTT 5 where the broker speaks it (3.1.1 otherwise): its maximum packet size and
// receive maximum are then known at once, and so are its reasons for refusing a record.
// A record the broker refuses (by reason code, or by closing the connection on it three
// times running) goes to "qd72mqtt-odrzucone.txt" in the working folder and the rest
// flows on. When the disk queue cannot be written, records wait in memory (bounded) and
// the disk is tried again every few seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logger/model.h"
#include "mqtt/kolejka.h"
#include "mqtt/opcje_mqtt.h"
#include "recording/rejestrator.h"

namespace qd72 {

class TPublikatorMqtt {
public:
    // One line per event: connected, disconnected with its reason, the queue refusing records
    // and taking them again, gaps, refused records... Called on the publisher's own thread,
    // one call at a time; it must not block. A secret never appears in it.
    using Zdarzenie = std::function<void(const std::string&)>;

    // The queue's own bounds (the whole queue on disk, one file of it), and the publisher's.
    struct Limity : TKolejkaMqtt::Limity {
        std::uint64_t maxPamieci = 16ull << 20;  // records held in memory while the disk does not take them
        int okno = 100;                          // records sent and not yet acknowledged
        int probaDyskuMs = 5000;                 // a disk queue that failed is tried again this often
        bool mqtt5 = true;                       // false: MQTT 3.1.1 only
        std::size_t maxSystemow = 64;            // systems whose last state is kept (at least the loggers expected)
        int przejecieMs = 500;                   // the wait after another client with our id pushed us off; it
                                                 // doubles each time it happens again
    };

    enum class Przyjecie {
        wKolejce,   // taken: it reaches the broker, or its seq is announced as a gap
        nieRekord,  // not a record line (or longer than any record): nothing taken, no seq used
        pelna,      // the publisher is that far behind that it takes nothing more for now;
                    // its seq is announced as a gap
        bladZapisu, // uruchom() has not succeeded
    };

    struct Rekord {
        std::string_view linia;        // as the measurement file holds it (Windows-1250)
        Czas czas{};                   // the instant the line was stamped: the record's "time"
        std::string_view bateria;      // TSystem::napBaterii
        std::string_view temperatura;  // TSystem::tempBaterii
        std::string_view blad;         // TSystem::error
        std::string_view jednostki;    // the system's channel units: "label unit\n" each (Windows-1250)
        bool zarejestrowany = false;   // its system is registered: it keeps a retained status
    };

    struct Stan {
        bool polaczony = false;
        std::uint64_t ostatniSeq = 0;       // the last seq given out
        std::uint64_t potwierdzonySeq = 0;  // acknowledged by the broker through this seq
        std::uint64_t bajtyKolejki = 0;
        bool kolejkaNaDysku = true;         // false while records wait in memory
    };

    // folder: the working folder; the queue lives in folder/qd72mqtt-kolejka.
    TPublikatorMqtt(OpcjeMqtt opcje, std::string folder, Zdarzenie zdarzenie, Limity limity);
    TPublikatorMqtt(OpcjeMqtt opcje, std::string folder, Zdarzenie zdarzenie);
    // Numbers and queues what was handed over, says "offline", waits at most about a second
    // for the broker's last acknowledgements and stops the thread. What is not acknowledged
    // stays queued. A broker that does not answer holds it up for nothing (only a DNS lookup
    // under way is waited for).
    ~TPublikatorMqtt();
    TPublikatorMqtt(const TPublikatorMqtt&) = delete;
    TPublikatorMqtt& operator=(const TPublikatorMqtt&) = delete;

    // Reads the password file and the CA file, opens the queue (another process using the
    // same folder is refused) and starts the thread. False with a one-line reason. A disk
    // that cannot take the queue is no reason: records then wait in memory. *przejsciowy
    // tells a failure that may pass by itself (the queue held by another process, no memory)
    // from one that only a change of the options or their files mends.
    bool uruchom(std::string& blad, bool* przejsciowy = nullptr);

    // Thread-safe; returns at once, without building JSON or touching the disk.
    Przyjecie publikuj(const Rekord& rekord);

    // What the health view says of a registered system (its name as TSystem::nazwaSystemu):
    // its retained status carries "overdue" until this changes or a record of it comes.
    void ustawZaleglosc(std::string_view system, bool zalegly);

    // A system's alarms (its name as TSystem::nazwaSystemu): aktywne replaces its retained
    // PREFIX/<system>/alarm; zdarzenie, when not empty, goes once to PREFIX/<system>/alarm/event.
    // Events wait while the broker is away, the latest maxZdarzenAlarmow of them.
    void ustawAlarm(std::string_view system, std::string aktywne, std::string zdarzenie);
    static constexpr std::size_t maxZdarzenAlarmow = 1000;

    // The recorder's operator lines (UTF-8) as they stand now, retained on
    // PREFIX/recorder/<client>/messages; each call replaces the last.
    void ustawKomunikaty(std::vector<std::string> komunikaty);

    Stan stan() const;
    // The MQTT client id; known once uruchom() has succeeded.
    std::string klient() const;

private:
    struct Wnetrze;
    std::unique_ptr<Wnetrze> w_;
};

// A record of the pipeline, published at its record tick with the instant its line was
// stamped and its system's battery, temperature and error texts (empty, so null, for a
// system that is not registered; such a system gets no retained status), and the units of
// the sensor set its channels were converted with ("label unit\n" each; may be empty).
void publikujRekord(TPublikatorMqtt& publikator, const WynikZapisu& w, const TSystem* system, Czas czas,
                    std::string_view jednostki = {});

}  // namespace qd72
