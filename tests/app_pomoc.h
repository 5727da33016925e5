// A real window in a temporary start-up folder, with the message-box and file-dialog
// seams answered by the test and every box recorded.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <stdexcept>
#include <memory>

#include "app/Unit32.h"
#include "qt_druk.h"
#include "folder_testowy.h"
#include "wolny_port.h"

namespace qd72::test {

// A cell of the value grid once the window has shown what the frames so far left there (it
// shows the grid once per turn of its event loop): waits briefly for the text expected, or
// with no text expected for any, and returns the cell's text.
inline QString komorkaSiatki(const QObject& okno, int wiersz, int kolumna, const QString& oczekiwany = {}) {
    const QTableWidgetItem* k = K<QTableWidget>(okno, "StringGrid1")->item(wiersz, kolumna);
    static_cast<void>(QTest::qWaitFor([&] { return oczekiwany.isNull() ? !k->text().isEmpty() : k->text() == oczekiwany; }, 2000));
    return k->text();
}

struct Okno {
    QString tekst, tytul;
};

class OknoTest : public ::testing::Test {
protected:
    QTemporaryDir katalog;
    std::unique_ptr<TForm1> f;
    std::vector<Okno> okna;
    std::deque<QMessageBox::StandardButton> odpowiedzi;  // answers to the next boxes (else OK/Cancel)

    QString sciezka(const QString& nazwa) const { return QDir(katalog.path()).filePath(nazwa); }

    void zapisz(const QString& nazwa, const QByteArray& tresc) {
        QFile p(sciezka(nazwa));
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        p.write(tresc);
    }
    // A sensor file binding channel record `wejscie` to `etykieta`, zero 0 and scale 1,
    // for the next start-up.
    void czujnik(int wejscie, const QString& etykieta) { zapiszCzujnik(katalog.path(), wejscie, etykieta); }
    QByteArray czytaj(const QString& nazwa) const {
        QFile p(sciezka(nazwa));
        return p.open(QIODevice::ReadOnly) ? p.readAll() : QByteArray();
    }

    // Builds the window without starting it.
    TForm1& zbuduj() {
        f = std::make_unique<TForm1>(katalog.path());
        f->komunikat = [this](const QString& tekst, const QString& tytul, QMessageBox::StandardButtons przyciski) {
            okna.push_back({tekst, tytul});
            if (!odpowiedzi.empty()) {
                const auto o = odpowiedzi.front();
                odpowiedzi.pop_front();
                return o;
            }
            return (przyciski & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Cancel;
        };
        return *f;
    }
    // Builds and starts the window as the program does. Unless a test asks for a first
    // run or brings its own settings, the settings are a first run's with the TCP server
    // left off at start-up and on a free port, so that a switch to WiFi, which starts it,
    // never competes for the default port with another program or a parallel test.
    TForm1& uruchom(bool pierwszyRaz = false) {
        if (!pierwszyRaz && !QFile::exists(sciezka("qd72progconfig.txt")))
            zapiszUstawieniaTestowe(katalog.path(), QString::number(wolnyPort()), false);
        zbuduj();
        f->FormCreate();
        return *f;
    }
    void zamknij() {
        f->close();
        f.reset();
    }
};

}  // namespace qd72::test
