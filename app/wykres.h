// Tab "Wykres": the chart of the records (live, or a measurement file's history), CSV
// export, the health of every system that has sent a frame, and the lines the operator is
// told once. It only reads record lines and the model; the window hands it each record
// with its instant, the model, the USB measurement period, the systems' expected periods
// when known, the serial link's failures and what else to tell the operator.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chart/csv.h"
#include "chart/ladowanie.h"
#include "chart/magazyn.h"
#include "chart/zdrowie.h"
#include "logger/model.h"
#include "recording/alarmy.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace qd72 {

class TWidokWykresu;

class TZakladkaWykresu : public QWidget {
    Q_OBJECT
public:
    // The live chart and the CSV export's live records.
    static constexpr std::size_t limitLiniiNaZywo = 16u << 20;  // bytes
    // The shortest time between two repaints while records keep coming.
    static constexpr int odstepOdswiezaniaMs = 250;

    explicit TZakladkaWykresu(QWidget* rodzic = nullptr);
    ~TZakladkaWykresu() override;

    // ---- from the window ----
    // Every record line the pipeline makes (Windows-1250 bytes, without line end) with
    // the instant it was stamped with: the chart places it there, whatever its text says
    // (the repeated autumn hour, a clock set back). The line is kept for the CSV export.
    void dodajRekord(std::string_view liniaRekordu, Czas czas);
    void ustawModel(const TQD72* model);
    // The USB measurement period in ms while periodic measurement runs, else 0.
    void ustawOkresUsb(std::function<int()> okresMs);
    // A system's expected time between frames, when known (0: none expected): the health
    // view's due time, and the live chart's gaps. nullopt: back to the NeTx/USB rule.
    void ustawOkresSystemu(const std::string& system, std::optional<std::chrono::milliseconds> okres);
    // Where the health rows come from when not from the model and the periods above.
    void ustawZrodloZdrowia(std::function<std::vector<WierszZdrowia>(Czas)> zrodlo);
    // The channels' units (the CSV header on request, the chart's legend and value axis).
    void ustawZrodloJednostek(std::function<JednostkiKanalow()> zrodlo);
    // A failure of the serial exchange (the status bar shows it only for a moment).
    void bladLacza(const QString& opis, Czas kiedy);
    // The MQTT publisher's last event ("connected", "disconnected: ..."), when it publishes.
    void stanMqtt(const QString& opis, Czas kiedy);
    // A line below the health table, one per key, in the order the keys came; a key set
    // again changes its line in place.
    void ustawKomunikat(const QString& klucz, const QString& tekst);
    void usunKomunikat(const QString& klucz);
    // Alarms, when the folder has rules (the list stays hidden until the first call): the
    // levels that last and the latest changes, newest first, at most maxWierszyAlarmow rows;
    // a chart line takes the colour of its channel's level while the level lasts.
    void pokazAlarmy(const std::vector<ZdarzenieAlarmu>& aktywne, const std::vector<ZdarzenieAlarmu>& ostatnie);
    static constexpr int maxWierszyAlarmow = 100;
    // Warning amber, alarm red; invalid for none.
    static QColor kolorAlarmu(PoziomAlarmu p);

    // ---- seams ----
    std::function<Czas()> zegar;  // the health view's "now"
    // A file chosen in a dialog of this title and filter; empty when cancelled.
    using WyborPliku = std::function<QString(const QString& tytul, const QString& filtr)>;
    WyborPliku wybierzDoOtwarcia;
    WyborPliku wybierzDoZapisu;
    OpcjeWczytania opcjeWczytania;  // loading a file: its limit, a hold for tests

    // ---- actions (the buttons call them after their dialogs) ----
    void otworzPlik(const QString& sciezka);  // history, on the worker
    void eksportujCsv(const QString& sciezka);  // the source shown, on the worker
    bool zapiszPng(const QString& sciezka);
    void anuluj();
    bool pracuje() const { return praca_.trwa(); }
    // Redraws chart and health now (tests, grabs).
    void odswiezTeraz();

    // ---- what tests and grabs look at ----
    TWidokWykresu* widok() const { return widok_; }
    QTableWidget* tabelaZdrowia() const { return zdrowie_; }
    QTableWidget* tabelaAlarmow() const { return alarmy_; }
    QComboBox* wyborSystemu() const { return system_; }
    QComboBox* wyborZrodla() const { return zrodlo_; }
    QComboBox* wyborOkna() const { return okno_; }
    QComboBox* wyborSeparatora() const { return separator_; }
    QLabel* opis() const { return opis_; }
    QLabel* opisBleduLacza() const { return bladLacza_; }
    QLabel* opisMqtt() const { return mqtt_; }
    QLabel* komunikat(const QString& klucz) const;  // null when there is none
    QProgressBar* pasekPostepu() const { return postep_; }
    const TMagazynSerii& naZywo() const { return naZywo_; }
    // What the live chart holds: its series and its record lines for the CSV (both bounded).
    std::size_t bajtyNaZywo() const { return naZywo_.bajty() + linieNaZywo_.bajty(); }
    const TMagazynSerii* historia() const { return historia_.get(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void budujPasek();
    void zaplanuj();
    const TMagazynSerii* zrodlo() const;  // the store shown
    void pokazZrodlo();                   // source changed: systems, labels, chart
    void dopasujSystemy();
    void dopasujEtykiety();
    // Shows only the labels of the unit chosen (all for "wszystkie") and names the unit on
    // the value axis: one axis, so lines of different units are not read against one scale.
    void wybranoJednostke();
    QString jednostkaEtykiety(const std::string& etykieta) const;
    void wybranoSystem();
    void ustawOkresWidoku();
    void odswiezZdrowie();
    void rozpocznijPrace(const QString& opis, std::function<void(Postep&)> praca, std::function<void()> potem);
    void zakonczonoPrace();

    TMagazynSerii naZywo_{true};
    TOstatnieLinie linieNaZywo_{limitLiniiNaZywo};
    std::unique_ptr<TMagazynSerii> historia_;
    QString plikHistorii_;
    const TQD72* model_ = nullptr;
    std::function<int()> okresUsb_;
    OkresySystemow okresy_;
    std::function<std::vector<WierszZdrowia>(Czas)> zrodloZdrowia_;
    std::function<JednostkiKanalow()> zrodloJednostek_;
    mutable std::unique_ptr<JednostkiKanalow> jednostkiWykresu_;  // taken once: units are bound at start-up
    QString bladLaczaOpis_;
    Czas bladLaczaCzas_{};

    TPracaWTle praca_;
    std::function<void()> poPracy_;
    QTimer postepTimer_;
    QTimer odswiezanie_;
    QTimer zdrowieTimer_;
    QElapsedTimer odOdswiezenia_;
    bool zdrowieDopasowane_ = false;

    QComboBox* zrodlo_;
    QComboBox* system_;
    QComboBox* okno_;
    QPushButton* sledz_;
    QPushButton* otworz_;
    QComboBox* separator_;
    QCheckBox* jednostkiCsv_;
    QPushButton* csv_;
    QPushButton* png_;
    QProgressBar* postep_;
    QPushButton* anuluj_;
    QLabel* opis_;
    QWidget* etykiety_;
    QHBoxLayout* ukladEtykiet_;
    QComboBox* jednostka_;  // "wszystkie" or one unit of the system's labels
    TWidokWykresu* widok_;
    QTableWidget* zdrowie_;
    QTableWidget* alarmy_;
    // The level of each channel that has one, by system (bytes as in the model).
    std::map<std::string, std::map<std::string, PoziomAlarmu>> poziomyLinii_;
    QLabel* bladLacza_;
    QLabel* mqtt_;
    QVBoxLayout* ukladKomunikatow_;
    std::map<QString, QLabel*> komunikaty_;
};

}  // namespace qd72
