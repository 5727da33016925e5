#include "link/wymiana.h"

#include "link/ramkarz.h"
#include "logger/tekst.h"

#include <QDateTime>

#include <chrono>
#include <string_view>

namespace qd72 {

void pokazStanPortu(const TPortCom& portCom, TOdbiorcaWymiany& odbiorca) {
    odbiorca.stanPortu(portCom.nazwaPortu, portCom.portOtwarty != 0);
}

std::string liniaZeZnacznikiem(const std::string& linia, Czas czas) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(czas.time_since_epoch()).count();
    std::string wynik =
        QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm ")).toStdString();
    wynik.append(linia, 0, 300);
    return wynik;
}

namespace {

// A line from the logger's memory: a blank and a working time "hh:mm:ss" first.
bool liniaPamieci(std::string_view linia) {
    return linia.size() >= 7 && linia[0] == ' ' && linia[3] == ':' && linia[6] == ':';
}

void obsluzLinie(std::string_view linia, Czas czas, TOdbiorcaWymiany& odbiorca) {
    if ((liniaPamieci(linia) || jestRamka(linia)) && maBajtSterujacy(linia)) {
        odbiorca.liniaOdrzucona();
    } else if (liniaPamieci(linia)) {
        odbiorca.liniaPamieci(std::string(przytnij(linia)), czas);
        odbiorca.liniaSerwisowa(liniaZeZnacznikiem(std::string(linia), czas));
    } else if (jestRamka(linia)) {
        odbiorca.ramka(std::string(linia), czas);
    }
}

// The lines of one read pass. The framer keeps the unfinished rest for the next pass.
void tnij(TRamkarz& ramkarz, TPortCom& portCom, Czas czas, TOdbiorcaWymiany& odbiorca) {
    std::string_view dane = portCom.odebrane;
    std::string linia;
    while (!dane.empty()) {
        const TRamkarz::Wynik w = ramkarz.wez(dane, linia);
        if (w == TRamkarz::Wynik::brak) break;
        if (ramkarz.koniecOdpowiedzi()) portCom.czytajDalej = 0;  // LF CR: the reply is complete
        // The rest of the pass is still scanned when the reply ends.
        if (portCom.trybOdpowiedzi == trybPomiar) portCom.czytajDalej = 0;
        if (w == TRamkarz::Wynik::linia) obsluzLinie(linia, czas, odbiorca);
    }
}

void przebiegWymiany(TPortCom& portCom, TOdbiorcaWymiany& odbiorca) {
    portCom.predkosc = TPortCom::predkoscDomyslna;
    portCom.stanOdczytu = 0;
    portCom.odebrane.clear();
    portCom.bledyZapisu = 0;  // an unsent command must not report an old failure
    portCom.otworz();
    bool byloOdebrane = false;
    pokazStanPortu(portCom, odbiorca);
    if (!portCom.polecenie.empty()) portCom.wyslij();
    pokazStanPortu(portCom, odbiorca);
    if (portCom.bledyZapisu != 0) {
        odbiorca.bladWysylania();
        return;
    }
    portCom.czytajDalej = portCom.przerwane() ? 0 : 1;
    TRamkarz ramkarz(TRamkarz::zasadySzeregowe);
    while (portCom.czytajDalej) {
        portCom.odebrane.clear();
        portCom.czytaj();
        // Every line of a pass carries the moment the pass brought it.
        const Czas czas = std::chrono::system_clock::now();
        if (portCom.bladOdczytu) odbiorca.bladOdczytu();
        if (portCom.stanOdczytu == 0 && !portCom.odebrane.empty()) {
            byloOdebrane = true;
            tnij(ramkarz, portCom, czas, odbiorca);
        } else if (byloOdebrane) {
            break;
        }
    }
}

}  // namespace

void wymiana(TPortCom& portCom, TOdbiorcaWymiany& odbiorca) {
    if (portCom.trwaWymiana) return;
    portCom.trwaWymiana = true;
    try {
        przebiegWymiany(portCom, odbiorca);
    } catch (...) {
        // A failing receiver must not leave the port open or the guard set.
        portCom.trwaWymiana = false;
        portCom.zamknij();
        throw;
    }
    portCom.trwaWymiana = false;
    portCom.zamknij();
    pokazStanPortu(portCom, odbiorca);
}

}  // namespace qd72
