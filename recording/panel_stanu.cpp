/*
 * Turns the logger model into the status panel's text, rebuilt from the arguments on each call
 * with no state kept in between. liniePanelu walks the active systems and adds a block of lines
 * for each, taking times from formatujCzasPanelu and the battery line from liniaAkumulatora.
 * naCzasDnia reads a system's transmission interval, which is added to the caller's current time.
 */
#include "recording/panel_stanu.h"

#include "logger/liczby.h"

#include <QDateTime>

#include <algorithm>

namespace qd72 {

namespace {

// One to two digits, 0..granica.
bool poleCzasu(std::string_view s, int granica, int& wynik) noexcept {
    // Refuses the empty field of "12:" or ":30"; two digits at most keep v at 99 or below, so the
    // sum cannot overflow.
    if (s.empty() || s.size() > 2) return false;
    int v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > granica) return false;
    wynik = v;
    return true;
}

}  // namespace

bool naCzasDnia(std::string_view tekst, std::chrono::seconds& wynik) noexcept {
    int pola[3] = {0, 0, 0};
    const int granice[3] = {23, 59, 59};
    int n = 0;
    for (;;) {
        // Text is still left after three fields, as in "1:2:3:4"; stopping here also keeps n a
        // valid index for granice and pola.
        if (n == 3) return false;
        const auto dwukropek = tekst.find(':');
        // Without a colon substr(0, npos) takes the whole rest, so the last field needs no branch
        // of its own. "8:05" gives 8 and 5, in the end 29100 s.
        if (!poleCzasu(tekst.substr(0, dwukropek), granice[n], pola[n])) return false;
        ++n;
        if (dwukropek == std::string_view::npos) break;
        tekst.remove_prefix(dwukropek + 1);
    }
    if (n < 2) return false;
    wynik = std::chrono::hours(pola[0]) + std::chrono::minutes(pola[1]) +
            std::chrono::seconds(pola[2]);
    return true;
}

QString formatujCzasPanelu(Czas czas) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(czas.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString liniaAkumulatora(std::string_view napBaterii, const NaTekstEkranu& naTekst) {
    double u = 0.0;
    // A reading that is no number is a measuring error too; it must not stop the panel.
    if (!naDouble(napBaterii, u) || u >= gornaGranicaAkumulatora)
        return QStringLiteral(" Błąd pomiaru napięcia akumulatora!!");
    if (u <= dolnaGranicaAkumulatora)
        return QStringLiteral(" >>>> Niskie napięcie!, Uaku[V]=") + naTekst(napBaterii) +
               QStringLiteral(" <<<<");
    return QStringLiteral(" Akumulator OK!, Uaku[V]=") + naTekst(napBaterii);
}

QStringList liniePanelu(const TQD72& model, const StanCyklu& cykl, Czas teraz,
                        const NaTekstEkranu& naTekst) {
    QStringList linie;
    // iloscSystemow is held to the size of systemy, so the index stays in range; a negative count
    // gives no lines.
    const int ile = std::clamp(model.iloscSystemow, 0, static_cast<int>(model.systemy.size()));
    for (int i = 0; i < ile; ++i) {
        const TSystem& s = model.systemy[static_cast<std::size_t>(i)];
        if (s.aktywny != 1) continue;
        linie << QStringLiteral("System: ") + naTekst(s.nazwaSystemu);
        if (s.jestNeTx == 1) {
            // "0:10" is read as ten minutes and counted from teraz, not from czasOdbioru: at
            // 12:00:00 the next transmission shows as 12:10:00.
            std::chrono::seconds doNastepnej{0};
            naCzasDnia(s.neTx, doNastepnej);  // not a time: the interval stays 0
            linie << QStringLiteral(" Transmisja: WIFI")
                  << QStringLiteral(" Czas ostatniej transmisji: ") + formatujCzasPanelu(s.czasOdbioru)
                  << QStringLiteral(" Czas następnej transmisji: ") +
                         formatujCzasPanelu(teraz + doNastepnej);
        } else {
            linie << QStringLiteral(" Transmisja: USB")
                  << QStringLiteral(" Czas ostatniego pomiaru: ") + formatujCzasPanelu(s.czasOdbioru);
            // Without cyclic measurement there is no next time to show, and the block has nine
            // lines instead of ten.
            if (cykl.pomiarCykliczny)
                linie << QStringLiteral(" Czas następnego pomiaru: ") +
                             formatujCzasPanelu(teraz + std::chrono::milliseconds(cykl.okresMs));
        }
        linie << liniaAkumulatora(s.napBaterii, naTekst)
              << QStringLiteral(" Temperatura akumulatora[oC]=") + naTekst(s.tempBaterii)
              << QStringLiteral(" Czas pracy systemu=") + naTekst(s.czasSystemu)
              << QStringLiteral(" Ilość pomiarów: ") + QString::number(s.iloscPomiarow)
              << QStringLiteral(" Błędy pomiarów=") + naTekst(s.error)
              << QStringLiteral("  ") + QString(47, u'-');
    }
    return linie;
}

}  // namespace qd72
