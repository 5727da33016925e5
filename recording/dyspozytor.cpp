#include "recording/dyspozytor.h"

#include "link/tcp_serwer.h"

#include <QMetaObject>
#include <QPointer>

namespace qd72 {

TDyspozytor::TDyspozytor(QObject* rodzic) : QObject(rodzic) {}

void TDyspozytor::podlaczSerwer(TSerwerTcp& serwer) {
    serwer.ustawBramke([this] { return przyjmij(); });
    connect(this, &TDyspozytor::wolnoZnowu, &serwer, &TSerwerTcp::wznow);
    connect(&serwer, &TSerwerTcp::odebranoLinie, this, [this](const std::string& l) { podaj(Rodzaj::ramkaTcp, l); });
}

void TDyspozytor::podaj(Rodzaj rodzaj, std::string linia) {
    if (!wolno() || !kolejka_.empty()) {
        kolejka_.push_back({rodzaj, std::move(linia)});
        return;
    }
    przetworz(rodzaj, linia);
}

void TDyspozytor::przetworz(Rodzaj rodzaj, const std::string& linia) {
    const Zajetosc z = zajmij();  // no line inside another
    if (obsluga_) obsluga_(rodzaj, linia);
}

void TDyspozytor::zwolnij() {
    --zajetosc_;
    // Never at once: the code that held the Zajetosc is still running its handler.
    if (zajetosc_ == 0 && !zaplanowany_ && (ktosCzeka_ || !kolejka_.empty())) {
        zaplanowany_ = true;
        QMetaObject::invokeMethod(this, &TDyspozytor::dokoncz, Qt::QueuedConnection);
    }
}

void TDyspozytor::dokoncz() {
    zaplanowany_ = false;
    const QPointer<TDyspozytor> zyje(this);
    while (wolno() && !kolejka_.empty()) {
        Czekajaca c = std::move(kolejka_.front());
        kolejka_.pop_front();
        przetworz(c.rodzaj, c.linia);
        if (!zyje) return;
    }
    if (wolno() && ktosCzeka_) {
        ktosCzeka_ = false;
        emit wolnoZnowu();
    }
}

}  // namespace qd72
