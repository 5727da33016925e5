/*
 * Builds health rows from the model's system table, keeping no state between calls. For each
 * system the expected time between frames is settled first, because the overdue test depends on
 * it; the age of the last frame is then measured against the caller's teraz. A separate helper
 * words such an age for display.
 */
#include "chart/zdrowie.h"

#include <algorithm>

#include "recording/panel_stanu.h"

namespace qd72 {

bool czyZalegly(std::chrono::milliseconds okres, Czas ostatnia, Czas teraz) {
    // The comparison is strict: with okres 10 s, an age of exactly 20 s is not yet overdue.
    return okres.count() > 0 && teraz - ostatnia > 2 * okres;
}

std::vector<WierszZdrowia> wierszeZdrowia(const TQD72& model, std::chrono::milliseconds okresUsb, Czas teraz,
                                          const OkresySystemow& okresy) {
    std::vector<WierszZdrowia> wiersze;
    // Clamped to the table's size, so that a negative or too large count cannot index outside it.
    const int ile = std::clamp(model.iloscSystemow, 0, static_cast<int>(model.systemy.size()));
    for (int i = 0; i < ile; ++i) {
        const TSystem& s = model.systemy[static_cast<std::size_t>(i)];
        // A name registered in advance that no frame has brought yet.
        if (s.aktywny != 1 && s.iloscPomiarow <= 0) continue;
        WierszZdrowia w;
        w.system = s.nazwaSystemu;
        w.wifi = s.jestNeTx == 1;
        // The time of reception is set by a frame that matches the system; the frame that
        // registered it carried no results and set no time.
        w.maRamke = s.aktywny == 1;
        w.bateria = s.napBaterii;
        w.temperatura = s.tempBaterii;
        w.czujnikiWlasne = s.tabelaKanalow >= 0;
        // The caller's entry wins even when it is 0; neither the NeTx time nor okresUsb is then
        // consulted.
        if (const auto dany = okresy.find(s.nazwaSystemu); dany != okresy.end()) {
            w.okres = std::max(dany->second, std::chrono::milliseconds(0));
        } else if (w.wifi) {
            std::chrono::seconds doNastepnej{0};
            if (naCzasDnia(s.neTx, doNastepnej)) w.okres = doNastepnej;
        } else {
            w.okres = std::max(okresUsb, std::chrono::milliseconds(0));
        }
        if (w.maRamke) {
            w.ostatnia = s.czasOdbioru;
            w.temu = std::chrono::duration_cast<std::chrono::milliseconds>(teraz - s.czasOdbioru);
            w.zalegly = czyZalegly(w.okres, s.czasOdbioru, teraz);
        }
        wiersze.push_back(std::move(w));
    }
    return wiersze;
}

QString tekstOdstepu(std::chrono::milliseconds odstep) {
    // An age is negative when the clock was set back after the frame; it shows as 0 s.
    const long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(odstep).count());
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    // 7500 s gives 7500 / 3600 = 2 h and 125 % 60 = 5, padded to "05".
    if (s < 86400) return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 d %2 h").arg(s / 86400).arg(s / 3600 % 24);
}

}  // namespace qd72
