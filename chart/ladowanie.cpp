#include "chart/ladowanie.h"

#include <QMetaObject>

namespace qd72 {

TPracaWTle::~TPracaWTle() {
    if (watek_.joinable()) {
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

WynikWczytania wczytajHistorie(const QString& sciezka, Postep* postep) {
    WynikWczytania w;
    w.magazyn = std::make_unique<TMagazynSerii>(false);
    w.ok = czytajAvd(
        sciezka,
        [&](const WidokRekordu& r) {
            if (postep) w.magazyn->czescWczytana(postep->promile.load(std::memory_order_relaxed) / 1000.0);
            w.magazyn->dodaj(r);
        },
        w.statystyka, postep, &w.blad);
    if (w.ok && !w.statystyka.anulowano) w.magazyn->zamroz();
    return w;
}

}  // namespace qd72
