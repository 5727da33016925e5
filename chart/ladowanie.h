// Long work off the window's thread: loading a measurement file for the chart, writing a
// CSV. The worker reports progress and can be cancelled; its plain result is taken on the
// thread that started it once `zakonczono` arrives there.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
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

// The most values a history holds. Each costs 8 bytes (its time and value) plus a little
// for the summaries: some 1.1 GB in all, what a desktop of 8 GB can spare beside the
// window and the system. That is a measurement file of about 1.1 GB of 12-channel records
// (10 loggers, a record a minute each, for two years); past it the chart shows the
// beginning of the file and says so.
inline constexpr std::uint64_t maxWartosciHistorii = 128u << 20;

struct OpcjeWczytania {
    std::uint64_t limitWartosci = maxWartosciHistorii;
    // Called on the worker after the first record is stored. Tests hold the worker there
    // until they have cancelled it.
    std::function<void(Postep&)> poPierwszymRekordzie;
};

struct WynikWczytania {
    std::unique_ptr<TMagazynSerii> magazyn;  // every point of every system in the file
    StatystykaAvd statystyka;
    bool ok = false;  // the file was read (to its end, until cancelled, or to the limit)
    QString blad;
    // The limit of values was reached: the store holds the records before the one that
    // would have gone past it.
    bool przyciety = false;
    std::int64_t wczytane = 0;  // records in the store
    Czas ostatni{};             // the instant of the last of them
};

// A measurement file into a history store. Runs on a worker thread; postep may be null.
WynikWczytania wczytajHistorie(const QString& sciezka, Postep* postep, const OpcjeWczytania& opcje = {});

}  // namespace qd72
