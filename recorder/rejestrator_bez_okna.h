// The recorder without a window: the acquisition core over a working folder set up as the
// window's, with one log line per event instead of controls.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "core/rdzen.h"
#include "recording/ustawienia.h"

namespace qd72 {

class TRejestratorBezOkna : public QObject {
    Q_OBJECT
public:
    // One event for the log (UTF-8, no line end).
    using Dziennik = std::function<void(const QString& zdarzenie)>;

    TRejestratorBezOkna(const QString& folder, Dziennik dziennik, QObject* rodzic = nullptr);
    ~TRejestratorBezOkna() override;

    void ustawGadatliwy(bool g) { gadatliwy_ = g; }
    // How many loggers the system table takes besides the two registered in advance; the
    // TCP server keeps that many connections
    // and a margin for other peers, as far as the descriptor limit allows. Before start().
    void ustawMaxLoggerow(int n);

    // How a start went: doPoprawki when only an edit mends it (the settings file cannot be
    // read, its TCP port is no port, adres is no address), doPonowienia when it may pass by
    // itself (the port is taken). Either with its reason logged.
    enum class Start { ok, doPoprawki, doPonowienia };
    // Reads the settings, binds the sensors and starts listening (on adres when given);
    // with odpytujUsb also asks for a frame every measurement period. Its log says which
    // links it serves.
    Start start(bool odpytujUsb, const QString& adres = QString());
    // Stops listening and polling; what is still counted is said.
    void zatrzymaj();

    TRdzen& rdzen() { return rdzen_; }
    const TQD72& model() const { return rdzen_.model(); }
    const TSerwerTcp& serwer() const { return rdzen_.serwer(); }
    const Ustawienia& ustawienia() const { return u_; }

private:
    void rekord(const ZdarzenieRekordu& z);
    void podsumujPolaczenia();
    // The serial link of --poll-usb: a failure is said when it starts, the polls that fail
    // meanwhile are counted, and said with its end.
    void awariaUsb(const QString& tekst, bool koniecPytania);

    QString folder_;
    Dziennik dziennik_;
    bool gadatliwy_ = false;
    Ustawienia u_;
    TRdzen rdzen_;
    long long niezapisanych_ = 0;  // records not written since the last good write
    int maxLoggerow_ = TQD72::maxSystemow;
    // Connections are summed into one line a minute: a flood of them is not a flood of lines.
    QTimer polaczeniaTimer_;
    long long polaczen_ = 0;
    QString ostatniePolaczenie_;
    QString awariaUsb_;  // the failure said; empty while the link works
    long long nieudanychPytan_ = 0;
};

}  // namespace qd72
