#include "link/wymiana.h"

#include "logger/tekst.h"

#include <QDateTime>

#include <string_view>

namespace qd72 {

void pokazStanPortu(const TPortCom& portCom, TOdbiorcaWymiany& odbiorca) {
    odbiorca.stanPortu(portCom.nazwaPortu, portCom.portOtwarty != 0);
}

std::string liniaZeZnacznikiem(const std::string& linia) {
    std::string wynik =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm ")).toStdString();
    wynik.append(linia, 0, 300);
    return wynik;
}

namespace {

// A line from the logger's memory: a blank and a working time "hh:mm:ss" first.
bool liniaPamieci(std::string_view linia) {
    return linia.size() >= 7 && linia[0] == ' ' && linia[3] == ':' && linia[6] == ':';
}

void obsluzLinie(std::string_view linia, TOdbiorcaWymiany& odbiorca) {
    if (liniaPamieci(linia)) {
        odbiorca.liniaPamieci(std::string(przytnij(linia)));
        odbiorca.liniaSerwisowa(liniaZeZnacznikiem(std::string(linia)));
    } else if (jestRamka(linia)) {
        odbiorca.ramka(std::string(linia));
    }
}

// The reply cut into lines at carriage returns. bufor holds the unfinished rest.
struct TCiecie {
    std::string bufor;
    bool pomijanie = false;  // inside an overlong line: dropped up to its carriage return

    void tnij(TPortCom& portCom, TOdbiorcaWymiany& odbiorca) {
        std::size_t poczatek = 0;
        for (std::size_t i = 0; i < bufor.size(); ++i) {
            if (bufor[i] != '\r') continue;
            std::size_t koniec = i;
            if (i > poczatek && bufor[i - 1] == '\n') {
                koniec = i - 1;  // LF CR: the reply is complete
                portCom.czytajDalej = 0;
            }
            std::size_t nastepny = i + 1;
            if (nastepny < bufor.size() && bufor[nastepny] == '\n') ++nastepny;
            if (pomijanie)
                pomijanie = false;
            else if (koniec - poczatek <= maxDlugoscLinii)
                obsluzLinie(std::string_view(bufor).substr(poczatek, koniec - poczatek), odbiorca);
            poczatek = nastepny;
            i = nastepny - 1;
            if (portCom.trybOdpowiedzi == trybPomiar) portCom.czytajDalej = 0;
        }
        bufor.erase(0, poczatek);
        if (pomijanie || bufor.size() > maxDlugoscLinii) {
            // Keep the last byte only: a line feed there still marks the reply's end.
            pomijanie = true;
            bufor.erase(0, bufor.size() - 1);
        }
    }
};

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
    portCom.czytajDalej = 1;
    TCiecie ciecie;
    while (portCom.czytajDalej) {
        portCom.odebrane.clear();
        portCom.czytaj();
        if (portCom.bladOdczytu) odbiorca.bladOdczytu();
        ciecie.bufor += portCom.odebrane;
        if (portCom.stanOdczytu == 0 && !ciecie.bufor.empty()) {
            byloOdebrane = true;
            ciecie.tnij(portCom, odbiorca);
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
