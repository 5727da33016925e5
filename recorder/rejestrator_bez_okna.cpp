#include "recorder/rejestrator_bez_okna.h"

#include <QDir>
#include <QFileInfo>

#include "files/kodowanie.h"
#include "sensors/lista.h"
#include "sensors/przypisanie.h"

namespace qd72 {

TRejestratorBezOkna::TRejestratorBezOkna(const QString& folder, Dziennik dziennik, QObject* rodzic)
    : QObject(rodzic), folder_(QDir(folder).absolutePath()), dziennik_(std::move(dziennik)) {
    czujniki_.ustawKomunikat([this](const Komunikat& k) { dziennik_(QString::fromStdString(k.tekst)); });
    dyspozytor_.ustawObsluge([this](TDyspozytor::Rodzaj r, const std::string& l) { linia(r, l); });
    dyspozytor_.podlaczSerwer(serwer_);
    connect(&serwer_, &TSerwerTcp::polaczono, this,
            [this](const QString& skad) { dziennik_(QStringLiteral("connection from ") + skad); });
    connect(&odpytywanie_, &QTimer::timeout, this, &TRejestratorBezOkna::odpytaj);
}

TRejestratorBezOkna::~TRejestratorBezOkna() { zatrzymaj(); }

bool TRejestratorBezOkna::start(bool odpytujUsb) {
    dziennik_(QStringLiteral("started in ") + folder_);
    // Nothing is processed until the sensors are bound and the known systems registered.
    const auto zajety = dyspozytor_.zajmij();
    const OdczytUstawien o = czytajUstawienia(folder_);
    if (!o.zPliku && QFileInfo::exists(QDir(folder_).filePath(plikUstawien))) {
        dziennik_(o.bledy.value(0, QStringLiteral("settings file unreadable")));
        return false;
    }
    for (const QString& b : o.bledy) dziennik_(QStringLiteral("settings: ") + b);
    if (!o.zPliku) dziennik_(QStringLiteral("no ") + plikUstawien + QStringLiteral(": a first run's settings"));
    u_ = o.u;
    if (u_.folder.isEmpty() || !QFileInfo(u_.folder).isDir()) {
        if (!u_.folder.isEmpty()) dziennik_(QStringLiteral("measurement folder %1 does not exist; using %2").arg(u_.folder, folder_));
        u_.folder = folder_;
    }

    const std::string czujnikiFolder = QDir(folder_).filePath(QStringLiteral("sensors")).toStdString();
    if (QFileInfo(QString::fromStdString(czujnikiFolder)).isDir())
        przypiszCzujniki(model_, listaCzujnikow(czujnikiFolder), czujnikiFolder, czujniki_,
                         [this](const std::string& t) { dziennik_(QStringLiteral("sensors: ") + QString::fromStdString(t)); });
    zarejestrujZnaneSystemy(model_);

    bool ok = false;
    const uint port = u_.portTcp.toUInt(&ok);
    if (!ok || port > 65535) {
        dziennik_(QStringLiteral("settings line 3: '%1' is no TCP port").arg(u_.portTcp));
        return false;
    }
    serwer_.ustawDomyslnyPort(static_cast<quint16>(port));
    QString blad;
    if (!serwer_.aktywuj(&blad)) {
        dziennik_(QStringLiteral("cannot listen on TCP port %1: %2").arg(port).arg(blad));
        return false;
    }
    dziennik_(QStringLiteral("listening on TCP port %1 (at most %2 connections); recording into %3")
                  .arg(serwer_.port())
                  .arg(serwer_.maxPolaczen())
                  .arg(sciezkaPliku(u_.folder, u_.plik)));
    if (odpytujUsb) {
        const int ms = u_.okres.isValid() ? u_.okres.msecsSinceStartOfDay() : 0;
        if (ms <= 0) {
            dziennik_(QStringLiteral("measurement period is 0: the serial port is never asked"));
        } else {
            portCom_.nazwaPortu = u_.portCom.toStdString();
            dziennik_(QStringLiteral("asking %1 for a frame every %2 s").arg(u_.portCom).arg(ms / 1000.0));
            odpytywanie_.start(ms);
        }
    }
    return true;
}

void TRejestratorBezOkna::zatrzymaj() {
    odpytywanie_.stop();
    serwer_.dezaktywuj();
}

UstawieniaZapisu TRejestratorBezOkna::ustawieniaZapisu() const {
    UstawieniaZapisu z;
    z.co = u_.co;
    z.doPliku = true;
    z.folder = u_.folder;
    z.nazwa = u_.plik;
    z.wszystkie = u_.wszystkie;
    return z;
}

void TRejestratorBezOkna::linia(TDyspozytor::Rodzaj rodzaj, const std::string& l) {
    const Czas teraz = std::chrono::system_clock::now();
    if (rodzaj == TDyspozytor::Rodzaj::liniaPamieci) {
        zapisz(rejestrator_.liniaPamieci(l, ustawieniaZapisu(), teraz), nullptr, teraz);
        return;
    }
    const WynikZapisu w = rejestrator_.przetworz(model_, l, ustawieniaZapisu(), teraz);
    zapisz(w, model_.znajdzSystem(model_.nazwaSystemu), teraz);
}

void TRejestratorBezOkna::zapisz(const WynikZapisu& w, const TSystem* system, Czas czas) {
    // A full disk fails every record: one line when it starts, one when it ends.
    if (w.plik && *w.plik != Dopisanie::ok) {
        if (niezapisanych_++ == 0)
            dziennik_(QStringLiteral("write failed: %1 (%2); further failures are counted")
                          .arg(w.plikNazwa, w.bladOpis.isEmpty() ? QStringLiteral("cannot open") : w.bladOpis));
    } else if (w.plik && niezapisanych_ > 0) {
        dziennik_(QStringLiteral("writing again: %1 (%2 records not written)").arg(w.plikNazwa).arg(niezapisanych_));
        niezapisanych_ = 0;
    }
    if (gadatliwy_) dziennik_(QString::fromStdString(cp1250NaUtf8(w.linia)));
    if (poRekordzie_) poRekordzie_(w, system, czas);
}

void TRejestratorBezOkna::odpytaj() {
    if (portCom_.trwaWymiana) return;
    ramekWOdpytaniu_ = 0;
    portCom_.trybOdpowiedzi = trybPomiar;
    portCom_.polecenie = "?DAT  &";
    wymiana(portCom_, *this);
    if (portCom_.bledyZapisu == 0 && ramekWOdpytaniu_ == 0)
        dziennik_(QStringLiteral("no frame from %1 within 5 s").arg(u_.portCom));
}

void TRejestratorBezOkna::ramka(const std::string& l) {
    ++ramekWOdpytaniu_;
    dyspozytor_.podaj(TDyspozytor::Rodzaj::ramka, l);
}

void TRejestratorBezOkna::liniaPamieci(const std::string& l) { dyspozytor_.podaj(TDyspozytor::Rodzaj::liniaPamieci, l); }

void TRejestratorBezOkna::bladWysylania() {
    dziennik_(QStringLiteral("link failure: %1 cannot be opened or written (open errors %2, write errors %3)")
                  .arg(u_.portCom)
                  .arg(portCom_.bledyOtwarcia)
                  .arg(portCom_.bledyZapisu));
}

void TRejestratorBezOkna::bladOdczytu() {
    dziennik_(QStringLiteral("link failure: reading %1 failed (device gone?)").arg(u_.portCom));
}

}  // namespace qd72
