// Long work off the window's thread: loading a measurement file for the chart, writing a
// CSV. The worker reports progress and can be cancelled; its plain result is taken on the
// thread that started it once `zakonczono` arrives there.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

#include "chart/czytnik_avd.h"
#include "chart/magazyn.h"

namespace qd72 {

class TPracaWTle : public QObject {
    Q_OBJECT
public:
    explicit TPracaWTle(QObject* rodzic = nullptr) : QObject(rodzic) {}
    ~TPracaWTle() override;  // cancels a running work and waits for it

    // Starts praca on a worker thread; false while another one runs. `zakonczono` follows
    // on this object's thread after praca returns.
    bool uruchom(std::function<void(Postep&)> praca);
    void anuluj() { postep_->anuluj = true; }
    bool trwa() const { return watek_.joinable(); }
    int promile() const { return postep_->promile.load(std::memory_order_relaxed); }

signals:
    void zakonczono();

private:
    std::shared_ptr<Postep> postep_ = std::make_shared<Postep>();
    std::thread watek_;
};

struct WynikWczytania {
    std::unique_ptr<TMagazynSerii> magazyn;  // every point of every system in the file
    StatystykaAvd statystyka;
    bool ok = false;  // the file was read (to its end, or until cancelled)
    QString blad;
};

// A measurement file into a history store. Runs on a worker thread.
WynikWczytania wczytajHistorie(const QString& sciezka, Postep* postep);

}  // namespace qd72
