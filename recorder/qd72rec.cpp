// qd72rec: the recorder without a window.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <cstdio>

#include "link/tcp_serwer.h"
#include "recorder/opcje_rec.h"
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
        case qd72::OpcjeRec::Tryb::csv:
            std::fprintf(stderr, "qd72rec: --csv is not available in this build\n");
            return 1;
        case qd72::OpcjeRec::Tryb::rejestracja: break;
    }
    const QString folder = o->folder.isEmpty() ? QDir::currentPath() : o->folder;
    if (!QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "qd72rec: no folder %s\n", qPrintable(folder));
        return 2;
    }
    qd72::TZatrzymanie zatrzymanie;
    qd72::TRejestratorBezOkna rec(folder, wypisz);
    rec.ustawGadatliwy(o->gadatliwy);
    QObject::connect(&zatrzymanie, &qd72::TZatrzymanie::zatrzymaj, &app, [&](int s) {
        wypisz(QStringLiteral("stopping (signal %1)").arg(s));
        rec.zatrzymaj();
        QCoreApplication::quit();
    });
    if (!rec.start(o->odpytujUsb)) return 1;
    const int kod = QCoreApplication::exec();
    wypisz(QStringLiteral("stopped"));
    return kod;
}
