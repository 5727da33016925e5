// qd72rec: the recorder without a window.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "chart/csv.h"
#include "link/tcp_serwer.h"
#include "mqtt/opcje_mqtt.h"
#include "recorder/opcje_rec.h"
#include "mqtt/publikator.h"
#include "recorder/rejestrator_bez_okna.h"
#include "recording/zatrzymanie.h"

namespace {

void wypisz(const QString& t) {
    const QByteArray l = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + t).toUtf8();
    std::fprintf(stderr, "%s\n", l.constData());
    std::fflush(stderr);
}

int ustawienia(const qd72::OpcjeRec& o) {
    const QString folder = o.folder.isEmpty() ? QDir::currentPath() : o.folder;
    const qd72::OdczytUstawien odczyt = qd72::czytajUstawienia(folder);
    qd72::Ustawienia u = odczyt.u;
    for (const QString& kv : o.ustaw) {
        QString blad;
        if (!qd72::zastosujUstawienie(u, kv, &blad)) {
            std::fprintf(stderr, "qd72rec: %s\n", qPrintable(blad));
            return 2;
        }
    }
    if (const auto b = qd72::zapiszUstawienia(folder, u)) {
        std::fprintf(stderr, "qd72rec: cannot write %s: %s\n", b->sciezka.c_str(), b->opis().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qd72::podniesLimitDeskryptorow();
    QCoreApplication app(argc, argv);
    QString blad;
    const auto o = qd72::czytajOpcjeRec(QCoreApplication::arguments().mid(1), &blad);
    if (!o) {
        std::fprintf(stderr, "qd72rec: %s\n", qPrintable(blad));
        return 2;
    }
    switch (o->tryb) {
        case qd72::OpcjeRec::Tryb::pomoc: std::fputs(qPrintable(qd72::pomocRec()), stdout); return 0;
        case qd72::OpcjeRec::Tryb::ustawienia: return ustawienia(*o);
        case qd72::OpcjeRec::Tryb::csv: {
            qd72::OpcjeCsv opcje;
            opcje.separator = static_cast<char>(o->separator.toLatin1());
            qd72::StatystykaAvd s;
            if (!qd72::avdNaCsv(o->plikCsv, std::cout, opcje, &blad, &s)) {
                std::cout.flush();
                std::fprintf(stderr, "qd72rec: %s: %s\n", qPrintable(o->plikCsv), qPrintable(blad));
                return 1;
            }
            std::cout.flush();
            return std::cout ? 0 : 1;
        }
        case qd72::OpcjeRec::Tryb::rejestracja: break;
    }
    const QString folder = o->folder.isEmpty() ? QDir::currentPath() : o->folder;
    if (!QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "qd72rec: no folder %s\n", qPrintable(folder));
        return 2;
    }
    // MQTT: the command line's options, else the folder's qd72mqtt.txt (as the window reads it).
    qd72::OpcjeMqtt mqtt;
    std::string bladMqtt;
    std::vector<std::string> slowa;
    for (const QString& a : o->mqtt) slowa.push_back(a.toStdString());
    bool zPliku = false;
    if (!slowa.empty() ? !qd72::czytajArgumentyMqtt(slowa, mqtt, bladMqtt)
                       : !qd72::czytajPlikMqtt(folder.toStdString(), mqtt, zPliku, bladMqtt)) {
        std::fprintf(stderr, "qd72rec: %s\n", bladMqtt.c_str());
        return 2;
    }
    if (!qd72::sprawdzOpcjeMqtt(mqtt, bladMqtt)) {
        std::fprintf(stderr, "qd72rec: %s\n", bladMqtt.c_str());
        return 2;
    }
    std::unique_ptr<qd72::TPublikatorMqtt> publikator;
    if (mqtt.wlaczone) {
        // Events come on the publisher's thread; a line to stderr is whole from any thread.
        publikator = std::make_unique<qd72::TPublikatorMqtt>(mqtt, folder.toStdString(), [](const std::string& z) {
            wypisz(QString::fromStdString(z));
        });
        if (!publikator->uruchom(bladMqtt)) {
            std::fprintf(stderr, "qd72rec: %s\n", bladMqtt.c_str());
            return 1;
        }
        wypisz(QStringLiteral("publishing records to %1 under %2/")
                   .arg(QString::fromStdString(qd72::adresMqtt(mqtt)), QString::fromStdString(mqtt.prefiks)));
    }

    qd72::TZatrzymanie zatrzymanie;
    qd72::TRejestratorBezOkna rec(folder, wypisz);
    rec.ustawGadatliwy(o->gadatliwy);
    // Every record line the folder's file gets (written or not: the broker keeps it too).
    if (publikator)
        rec.ustawPoRekordzie([&](const qd72::WynikZapisu& w, const qd72::TSystem* s, qd72::Czas czas) {
            publikujRekord(*publikator, w, s, czas);
        });
    QObject::connect(&zatrzymanie, &qd72::TZatrzymanie::zatrzymaj, &app, [&](int s) {
        wypisz(QStringLiteral("stopping (signal %1)").arg(s));
        rec.zatrzymaj();
        QCoreApplication::quit();
    });
    if (!rec.start(o->odpytujUsb)) return 1;
    const int kod = QCoreApplication::exec();
    publikator.reset();  // "offline", the last acknowledgements, the queue's state
    wypisz(QStringLiteral("stopped"));
    return kod;
}
