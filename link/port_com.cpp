#include "link/port_com.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace qd72 {

int przerwaOdczytuMs(std::int32_t tryb, const CzasyOdczytu& czasy) noexcept {
    return tryb == trybPolecenie ? czasy.przerwaPolecenieMs : czasy.przerwaMs;
}
int limitOdczytuMs(std::int32_t, const CzasyOdczytu& czasy) noexcept { return czasy.limitMs; }
bool znakKoncaKonczy(std::int32_t tryb) noexcept { return tryb != trybSerwis; }

QString nazwaUrzadzenia(std::string_view opis) {
    if (opis.size() == 4 && (opis[0] == 'c' || opis[0] == 'C') && (opis[1] == 'o' || opis[1] == 'O') &&
        (opis[2] == 'm' || opis[2] == 'M') && opis[3] >= '1' && opis[3] <= '9') {
#ifdef Q_OS_WIN
        return QStringLiteral("COM") + QChar(opis[3]);
#else
        return QStringLiteral("/dev/ttyS") + QChar(opis[3] - 1);
#endif
    }
    return QString::fromUtf8(opis.data(), static_cast<qsizetype>(opis.size()));
}

QStringList dostepnePorty(const QString& folderStalychNazw) {
    QStringList wynik;
    for (const QSerialPortInfo& p : QSerialPortInfo::availablePorts()) wynik << p.portName();
    wynik.sort();
    // The stable names are links to device files: System lists them, even a dangling one
    // of an adapter that is being replugged.
    const QDir folder(folderStalychNazw);
    const QStringList stale =
        folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& n : stale) wynik << folder.filePath(n);
    return wynik;
}

TPortCom::TPortCom() = default;

TPortCom::~TPortCom() {
    if (uchwyt.isOpen()) uchwyt.close();
}

void TPortCom::otworz() {
    if (portOtwarty) return;
    bledyOtwarcia = 0;
    // Any path the system takes is used whole. A text it cannot take is refused rather
    // than cut: a shortened name could name another device.
    const auto zero = nazwaPortu.find('\0');
    opisPortu = nazwaPortu.substr(0, std::min(maxDlugoscNazwy, zero));
    if (nazwaPortu.empty() || nazwaPortu.size() > maxDlugoscNazwy || zero != std::string::npos) {
        bledyOtwarcia = otwarcieNieudane | opisOdrzucony;
        portOtwarty = 0;
        return;
    }
    if (uchwyt.isOpen()) uchwyt.close();
    uchwyt.setPortName(nazwaUrzadzenia(opisPortu));
    if (!uchwyt.open(QIODevice::ReadWrite)) {
        bledyOtwarcia |= otwarcieNieudane;
        uchwyt.clearError();
        portOtwarty = 0;
        return;
    }
    const bool ustawione = uchwyt.setBaudRate(static_cast<qint32>(predkosc)) &&
                           uchwyt.setDataBits(QSerialPort::Data8) &&
                           uchwyt.setParity(QSerialPort::NoParity) &&
                           uchwyt.setStopBits(QSerialPort::OneStop) &&
                           uchwyt.setFlowControl(QSerialPort::NoFlowControl);
    if (!ustawione) bledyOtwarcia |= ustawieniaOdrzucone;
    // Pseudo-terminals and some adapters have no modem lines: not a failure.
    uchwyt.setDataTerminalReady(false);
    uchwyt.setRequestToSend(false);
    uchwyt.clearError();
    // Whatever came while the port was closed is not an answer to this command.
    uchwyt.clear(QSerialPort::AllDirections);
    portOtwarty = bledyOtwarcia == 0 ? 1 : 0;
}

void TPortCom::czytaj() {
    odebrane.clear();
    stanOdczytu = 0;
    bladOdczytu = false;
    if (!uchwyt.isOpen() || przerwij_) {
        czytajDalej = 0;
        return;
    }
    std::string kawalek;
    QSerialPort::SerialPortError blad = QSerialPort::NoError;
    QEventLoop petla;
    QTimer przerwa;
    QTimer limit;
    przerwa.setSingleShot(true);
    przerwa.setTimerType(Qt::PreciseTimer);
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    bool gotowe = false;
    auto zakoncz = [&] {
        gotowe = true;
        petla.quit();
    };
    auto zbierz = [&] {
        const auto brak = rozmiarOdczytu - static_cast<std::int64_t>(kawalek.size());
        const auto ile = std::min<std::int64_t>(uchwyt.bytesAvailable(), brak);
        if (ile <= 0) return;
        const auto stary = kawalek.size();
        kawalek.resize(stary + static_cast<std::size_t>(ile));
        const auto n = uchwyt.read(kawalek.data() + stary, ile);
        kawalek.resize(stary + static_cast<std::size_t>(std::max<qint64>(n, 0)));
        if (static_cast<std::int64_t>(kawalek.size()) >= rozmiarOdczytu)
            zakoncz();
        else if (n > 0)
            przerwa.start(przerwaOdczytu());
    };
    QObject::connect(&uchwyt, &QSerialPort::readyRead, &petla, zbierz);
    QObject::connect(&uchwyt, &QSerialPort::errorOccurred, &petla, [&](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError) return;
        blad = e;
        zakoncz();
    });
    QObject::connect(&przerwa, &QTimer::timeout, &petla, zakoncz);
    QObject::connect(&limit, &QTimer::timeout, &petla, zakoncz);
    zbierz();
    if (!gotowe) {
        limit.start(limitOdczytu());
        czekanie_ = &petla;
        petla.exec();
        czekanie_ = nullptr;
    }
    QObject::disconnect(&uchwyt, nullptr, &petla, nullptr);
    // Ended from outside: what came is kept and handled, and the reply ends here.
    if (przerwij_) czytajDalej = 0;

    if (blad != QSerialPort::NoError) {
        // A failed read ends the reply; what came before the failure is not kept.
        if (blad == QSerialPort::ResourceError) stanOdczytu |= koniecPliku;
        bladOdczytu = true;
        uchwyt.clearError();
        czytajDalej = 0;
        return;
    }
    if (kawalek.empty()) {
        czytajDalej = 0;  // silence until the total time-out ends the reply
        return;
    }
    if (znakKoncaKonczy(trybOdpowiedzi)) {
        const auto eof = kawalek.find('\x1A');
        if (eof != std::string::npos) {
            kawalek.resize(eof);
            czytajDalej = 0;
        }
    }
    const auto zero = kawalek.find('\0');
    if (zero != std::string::npos) kawalek.resize(zero);
    odebrane = std::move(kawalek);
}

std::uint32_t TPortCom::bitZapisu(QSerialPort::SerialPortError e) noexcept {
    switch (e) {
    case QSerialPort::NoError: return nieZapisano;
    case QSerialPort::ResourceError: return zerwanePolaczenie;
    case QSerialPort::NotOpenError: return zlyUchwyt;
    default: return innyBladZapisu;
    }
}

void TPortCom::pauza(int ms) {
    QEventLoop petla;
    QTimer::singleShot(ms, Qt::PreciseTimer, &petla, &QEventLoop::quit);
    petla.exec();
}

void TPortCom::wyslij() {
    // A command longer than one send copy is refused whole: a cut command could
    // tell the logger something else than the operator typed.
    const auto zero = polecenie.find('\0');
    const std::string kopia = polecenie.substr(0, zero);
    if (kopia.size() > maxPolecenie) {
        bledyZapisu = innyBladZapisu;
        return;
    }
    for (const char znak : kopia) {
        if (!uchwyt.isOpen()) {
            bledyZapisu = zlyUchwyt;
            continue;
        }
        uchwyt.clearError();
        const auto n = uchwyt.write(&znak, 1);
        const bool wypchniete = uchwyt.flush() || uchwyt.bytesToWrite() == 0;
        // The logger takes a command one character at a time.
        pauza(1);
        bledyZapisu = 0;
        if (n != 1 || !wypchniete || uchwyt.error() != QSerialPort::NoError)
            bledyZapisu = bitZapisu(uchwyt.error());
        uchwyt.clearError();
    }
    if (bledyZapisu == 0) polecenie.clear();
}

void TPortCom::zamknij() {
    if (uchwyt.isOpen()) uchwyt.close();
    uchwyt.clearError();
    czytajDalej = 0;
    portOtwarty = 0;
    przerwij_ = false;
}

void TPortCom::przerwij() {
    if (!trwaWymiana && !czekanie_) return;
    przerwij_ = true;
    czytajDalej = 0;
    if (czekanie_) czekanie_->quit();
}

}  // namespace qd72
