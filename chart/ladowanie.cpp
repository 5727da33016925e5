/*
 * Runs work on a worker thread, and loads a measurement file into a history store. The end of a
 * work comes back to the owner's thread as a queued call that joins the worker before emitting
 * zakonczono, so a slot can start the next work straight away. wczytajHistorie takes each record
 * from czytajAvd, turns its local time into an instant and stores it.
 */
#include "chart/ladowanie.h"

#include <QMetaObject>

namespace qd72 {

TPracaWTle::~TPracaWTle() {
    if (watek_.joinable()) {
        // Destroying a joinable std::thread ends the program, so the wait is required; the flag
        // shortens it only as far as praca looks at it.
        postep_->anuluj = true;
        watek_.join();
    }
}

bool TPracaWTle::uruchom(std::function<void(Postep&)> praca) {
    if (watek_.joinable()) return false;
    postep_ = std::make_shared<Postep>();
    watek_ = std::thread([this, praca = std::move(praca), postep = postep_] {
        praca(*postep);
        // Joined and announced on the owner's thread; dropped if the owner is gone by then
        // (its destructor has joined already).
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (watek_.joinable()) watek_.join();
                emit zakonczono();
            },
            Qt::QueuedConnection);
    });
    return true;
}

WynikWczytania wczytajHistorie(const QString& sciezka, Postep* postep, const OpcjeWczytania& opcje) {
    WynikWczytania w;
    w.magazyn = std::make_unique<TMagazynSerii>(false);
    Postep wlasny;
    Postep& p = postep ? *postep : wlasny;
    TCzasPliku czas;
    bool stop = false;  // cancelled or full: the reader finishes its chunk, nothing more is stored
    w.ok = czytajAvd(
        sciezka,
        [&](const WidokRekordu& r) {
            if (stop || (stop = p.anuluj.load(std::memory_order_relaxed))) return;
            // Counts every pair of the record, numbers or not, so the limit is never passed: with
            // a limit of 100 and 95 values stored, a record of 6 pairs stops the loading.
            if (w.magazyn->wartosci() + r.pary.size() > opcje.limitWartosci) {
                w.przyciety = stop = true;
                p.anuluj = true;
                return;
            }
            w.magazyn->czescWczytana(p.promile.load(std::memory_order_relaxed) / 1000.0);
            w.ostatni = czas.czas(r.czas);
            w.magazyn->dodaj(r, w.ostatni);
            if (++w.wczytane == 1 && opcje.poPierwszymRekordzie) opcje.poPierwszymRekordzie(p);
        },
        w.statystyka, &p, &w.blad);
    // Reaching the limit stops the reader through the same flag as a cancel, so the mark is taken
    // back here; otherwise the store would not be frozen below.
    if (w.przyciety) w.statystyka.anulowano = false;
    if (w.ok && !w.statystyka.anulowano) w.magazyn->zamroz();
    return w;
}

}  // namespace qd72
