// The status panel (Memo1): one block of lines per active logger system,
// rebuilt from the logger model. Plain code: the window only shows the lines.
#pragma once

#include "logger/model.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qd72 {

// Battery voltage limits: at or above the upper one the reading counts as a measuring
// error, at or below the lower one as low.
inline constexpr double gornaGranicaAkumulatora = 4.89;
inline constexpr double dolnaGranicaAkumulatora = 3.3;

// The measurement cycle as the panel needs it.
struct StanCyklu {
    bool pomiarCykliczny = false;  // ToolButton17 is down
    int okresMs = 0;               // Timer2's interval, the measurement period
};

// Turns a model text (8-bit bytes from a frame) into screen text; the window passes
// its code-page conversion.
using NaTekstEkranu = std::function<QString(std::string_view)>;

// A time of day "h:m" or "h:m:s" (one or two digits each, hours 0..23, minutes and
// seconds 0..59) as a duration. False, and wynik untouched, for any other text.
bool naCzasDnia(std::string_view tekst, std::chrono::seconds& wynik) noexcept;

// Local date and time as the panel shows it: "2024-05-17 08:03:09".
QString formatujCzasPanelu(Czas czas);

// The battery line for a voltage text. A text that is not a number reads as a
// measuring error. The voltage is shown as received.
QString liniaAkumulatora(std::string_view napBaterii, const NaTekstEkranu& naTekst);

// Every line of the panel, UTF-16 QStrings: for each active system in index order,
// its block closed by the separator line. No active system gives no lines.
QStringList liniePanelu(const TQD72& model, const StanCyklu& cykl, Czas teraz,
                        const NaTekstEkranu& naTekst);

}  // namespace qd72
