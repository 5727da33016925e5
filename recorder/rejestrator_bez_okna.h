// The recorder without a window: the window's working folder, settings, sensors, TCP
// server and recording pipeline, with one log line per event instead of controls.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "link/port_com.h"
#include "link/tcp_serwer.h"
#include "link/wymiana.h"
#include "logger/model.h"
#include "recording/dyspozytor.h"
#include "recording/rejestrator.h"
#include "recording/ustawienia.h"
#include "sensors/moj_sensors.h"

namespace qd72 {

class TRejestratorBezOkna : public QObject, private TOdbiorcaWymiany {
    Q_OBJECT
public:
    // One event for the log (UTF-8, no line end).
    using Dziennik = std::function<void(const QString& zdarzenie)>;
    // Every record as written (or not), after the pipeline: the line, the frame's system and
    // the instant the line was stamped.
    using PoRekordzie = std::function<void(const WynikZapisu& w, const TSystem* system, Czas czas)>;

    TRejestratorBezOkna(const QString& folder, Dziennik dziennik, QObject* rodzic = nullptr);
    ~TRejestratorBezOkna() override;

    void ustawGadatliwy(bool g) { gadatliwy_ = g; }
    void ustawPoRekordzie(PoRekordzie f) { poRekordzie_ = std::move(f); }

    // Reads the settings, binds the sensors and starts listening; with odpytujUsb also
    // asks for a frame every measurement period. False, with the reason logged, when the
    // settings file cannot be read or the port cannot be bound.
    bool start(bool odpytujUsb);
    // Stops listening and polling; waiting lines are dropped with the connections.
    void zatrzymaj();

    const TQD72& model() const { return model_; }
    const TSerwerTcp& serwer() const { return serwer_; }
    const Ustawienia& ustawienia() const { return u_; }

private:
    void linia(TDyspozytor::Rodzaj rodzaj, const std::string& l);
    void odpytaj();
    UstawieniaZapisu ustawieniaZapisu() const;
    void zapisz(const WynikZapisu& w, const TSystem* system, Czas czas);

    // What the serial exchange tells the recorder.
    void ramka(const std::string& l) override;
    void liniaPamieci(const std::string& l) override;
    void liniaSerwisowa(const std::string&) override {}
    void stanPortu(const std::string&, bool) override {}
    void bladWysylania() override;
    void bladOdczytu() override;

    QString folder_;
    Dziennik dziennik_;
    PoRekordzie poRekordzie_;
    bool gadatliwy_ = false;
    Ustawienia u_;
    TQD72 model_;
    TRejestrator rejestrator_;
    MojSensors czujniki_;
    TPortCom portCom_;
    TDyspozytor dyspozytor_;
    TSerwerTcp serwer_;  // after the dispatcher that it feeds
    QTimer odpytywanie_;
    int ramekWOdpytaniu_ = 0;
    long long niezapisanych_ = 0;  // records not written since the last good write
};

}  // namespace qd72
