// Publishes records to an MQTT broker (QoS 1) without ever making the caller wait on the
// network or the disk: publikuj() appends the record to the queue on disk and returns; the
// publisher's own thread sends the queue in order and forgets a record only when the broker
// has acknowledged it. Topics, with PREFIX from --mqtt-topic:
//   PREFIX/<system>/record           every record, JSON (see json_rekordu.h)
//   PREFIX/<system>/status           the system's last record, retained
//   PREFIX/recorder/<client>/status  "online" / "offline", retained; "offline" is also the
//                                    will, sent by the broker when the connection dies
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logger/model.h"
#include "mqtt/opcje_mqtt.h"
#include "recording/rejestrator.h"

namespace qd72 {

class TPublikatorMqtt {
public:
    // One line per event: connected, disconnected with its reason, the queue refusing records
    // and taking them again... Called on the publisher's own thread, one call at a time; it
    // must not block. A secret never appears in it.
    using Zdarzenie = std::function<void(const std::string&)>;

    struct Limity {
        std::uint64_t maxBajtow = 256ull << 20;  // the queue on disk, all of it
        std::uint64_t segment = 4ull << 20;      // one file of the queue
        int okno = 1000;                         // records sent and not yet acknowledged
    };

    enum class Przyjecie {
        wKolejce,   // queued; it will reach the broker
        nieRekord,  // not a record line (or longer than any record): nothing queued, no seq used
        pelna,      // the queue is at its bound: not queued, its seq stays unused
        bladZapisu, // the queue could not be written: not queued, its seq stays unused
    };

    struct Stan {
        bool polaczony = false;
        std::uint64_t ostatniSeq = 0;       // the last seq given out
        std::uint64_t potwierdzonySeq = 0;  // acknowledged by the broker through this seq
        std::uint64_t bajtyKolejki = 0;
    };

    // folder: the working folder; the queue lives in folder/qd72mqtt-kolejka.
    TPublikatorMqtt(OpcjeMqtt opcje, std::string folder, Zdarzenie zdarzenie, Limity limity);
    TPublikatorMqtt(OpcjeMqtt opcje, std::string folder, Zdarzenie zdarzenie);
    // Says "offline", waits at most about a second for the broker's last acknowledgements,
    // writes the queue's state and stops the thread. What is not acknowledged stays queued.
    // A broker that does not answer holds it up for nothing (only a DNS lookup under way is
    // waited for).
    ~TPublikatorMqtt();
    TPublikatorMqtt(const TPublikatorMqtt&) = delete;
    TPublikatorMqtt& operator=(const TPublikatorMqtt&) = delete;

    // Reads the password file and the CA file, opens the queue (another process using the
    // same folder is refused) and starts the thread. False with a one-line reason.
    bool uruchom(std::string& blad);

    // A record line as the measurement file holds it (Windows-1250, with or without its line
    // end) and the system's battery, temperature and error texts (TSystem::napBaterii,
    // tempBaterii, error). Thread-safe; returns at once. Before uruchom() has succeeded: bladZapisu.
    Przyjecie publikuj(std::string_view liniaRekordu, std::string_view bateria, std::string_view temperatura,
                       std::string_view blad);

    Stan stan() const;

private:
    struct Wnetrze;
    std::unique_ptr<Wnetrze> w_;
};

// A record of the pipeline, published at its record tick with its system's battery,
// temperature and error texts (empty, so null, for a system that is not registered).
void publikujRekord(TPublikatorMqtt& publikator, const WynikZapisu& w, const TSystem* system);

}  // namespace qd72
