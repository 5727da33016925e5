// The health of every registered system at a glance: when its last frame came, whether the
// next one is overdue, its battery and temperature.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "logger/model.h"

namespace qd72 {

struct WierszZdrowia {
    std::string system;          // bytes as in the model (Windows-1250)
    bool wifi = false;           // the last frame carried its time to the next transmission
    bool maRamke = false;        // a frame has matched the system (it has a time)
    Czas ostatnia{};             // time of that frame
    std::chrono::milliseconds temu{0};
    std::chrono::milliseconds okres{0};  // expected time between frames; 0: none expected
    bool zalegly = false;        // no frame for more than twice okres
    std::string bateria;         // texts as the last frame carried them
    std::string temperatura;
    bool czujnikiWlasne = false;  // converted with its own folder sensors/<system>/, not the shared files
};

// Whether a logger is overdue: its last frame came more than twice the expected time
// between frames ago. An expected time of 0 expects nothing: such a logger is never late.
// The one rule of the window, qd72rec, its log and MQTT, and the pages.
bool czyZalegly(std::chrono::milliseconds okres, Czas ostatnia, Czas teraz);

// Expected times between frames that the caller knows, per system name (bytes as in the
// model); 0: none expected.
using OkresySystemow = std::map<std::string, std::chrono::milliseconds, std::less<>>;

// One row per registered system that has sent a frame, in the model's order (the systems
// registered in advance appear with their first frame). A system's expected time between
// frames is the one in okresy when given; else a system sending over WiFi is expected
// again after its "NeTx" time, one on USB after okresUsb (the measurement period while
// periodic measurement runs, else 0: no frame is expected). A time that does not convert,
// or is 0, expects nothing: the system cannot be late.
std::vector<WierszZdrowia> wierszeZdrowia(const TQD72& model, std::chrono::milliseconds okresUsb, Czas teraz,
                                          const OkresySystemow& okresy = {});

// "45 s", "3 min 20 s", "2 h 05 min", "3 d 4 h": how long ago, to the operator.
QString tekstOdstepu(std::chrono::milliseconds odstep);

}  // namespace qd72
