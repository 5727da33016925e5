// The dialog "Kalibracja czujników": one row per bound channel of each sensor set, its zero,
// scale and unit edited in the column its file binds, the latest reading and the value it
// converts to with what is typed; "Zeruj wybrane" takes the chosen channels' readings as their
// zeros; below, the changes of the chosen row's file from the zeroing log. It holds nothing:
// frames go on arriving while it is open, and it shows them.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <array>
#include <functional>
#include <vector>

#include "sensors/kalibracja.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace qd72 {

class TRdzen;

class TKalibracjaCzujnikow : public QDialog {
    Q_OBJECT
public:
    struct Okno {
        // A question or a report, as the window asks it (its box seam).
        std::function<QMessageBox::StandardButton(const QString&, const QString&, QMessageBox::StandardButtons)> pytaj;
        // Why saving is locked now; empty when it is not.
        std::function<QString()> blokada;
        // Who is saving: the window's operator name.
        std::function<QString()> uzytkownik;
        // A result for the window's status bar.
        std::function<void(const QString&)> status;
        // Shows the boxes the sensor files left (a file that could not be written).
        std::function<void()> komunikaty;
    };
    TKalibracjaCzujnikow(TRdzen& rdzen, Okno okno, QWidget* rodzic);

    // Reads the files anew; what the operator typed and has not saved stays typed.
    void wczytaj();
    // Shows the dialog (reading the files when it was closed) with the channel's row chosen.
    void pokaz(const KanalZestawu* kanal = nullptr);
    // The buttons follow the lock.
    void ustawBlokade();

    // The editor of a row's key, by the set's logger (empty: shared) and the channel label.
    QLineEdit* pole(const QString& system, const QString& etykieta, KluczKalibracji k) const;
    QCheckBox* wybor(const QString& system, const QString& etykieta) const;
    QPushButton* przyciskZapisz() const { return zapisz_; }
    QPushButton* przyciskZeruj() const { return zeruj_; }
    QTableWidget* tabela() const { return tabela_; }
    QTableWidget* historia() const { return historia_; }
    QLabel* stan() const { return stan_; }

private:
    struct Wiersz {
        KanalZestawu kanal;
        QString etykieta, system;
        std::size_t plik = 0;
        std::array<QString, 3> zPliku;     // as the file holds them
        std::array<QLineEdit*, 3> pola{};  // S_C, s_b, Jednostka
        std::array<QString, 3> podpowiedzi;  // what the frames use, when the file holds another value
        QCheckBox* wybor = nullptr;
    };
    void zbuduj();
    void odswiezOdczyty();
    void zaplanujOdczyty();
    void sprawdzPola();
    void pokazHistorie();
    void Zapisz();
    void ZerujWybrane();
    void poZapisie(const WynikKalibracji& w, const QString& co);
    const Wiersz* wiersz(const QString& system, const QString& etykieta) const;

    TRdzen& rdzen_;
    Okno okno_;
    ObrazCzujnikow baza_;
    std::vector<Wiersz> wiersze_;
    QLabel* opis_ = nullptr;
    QTableWidget* tabela_ = nullptr;
    QLabel* tytulHistorii_ = nullptr;
    QTableWidget* historia_ = nullptr;
    QLabel* stan_ = nullptr;
    QPushButton* zeruj_ = nullptr;
    QPushButton* zapisz_ = nullptr;
    QPushButton* wczytajPonownie_ = nullptr;
    QPushButton* zamknij_ = nullptr;
    bool odczytyZaplanowane_ = false;
    bool bledne_ = false;  // a typed value is not one the file takes
    bool zmiany_ = false;  // something typed differs from the file
};

}  // namespace qd72
