/*
 * Passes a received line to the handler at once, or queues it while a Zajetosc is held or older
 * lines wait. When the count zajetosc_ falls to zero with work left, zwolnij posts dokoncz, which
 * drains the queue from the event loop and then reopens the server's gate.
 */
#include "recording/dyspozytor.h"

#include "link/tcp_serwer.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

namespace qd72 {

TDyspozytor::TDyspozytor(QObject* rodzic, std::size_t limitBajtow) : QObject(rodzic), limitBajtow_(limitBajtow) {}

void TDyspozytor::podlaczSerwer(TSerwerTcp& serwer) {
    serwer.ustawBramke([this] { return przyjmij(); });
    connect(this, &TDyspozytor::wolnoZnowu, &serwer, &TSerwerTcp::wznow);
    connect(&serwer, &TSerwerTcp::odebranoLinie, this,
            [this](const std::string& l, Czas czas) { podaj(Rodzaj::ramkaTcp, l, czas); });
}

void TDyspozytor::podaj(Rodzaj rodzaj, const std::string& linia, Czas czas) {
    // Behind the lines that wait, even when free: they came first.
    if (!wolno() || !kolejka_.empty()) {
        podaj(rodzaj, std::string(linia), czas);
        return;
    }
    przetworz(rodzaj, linia, czas);
}

void TDyspozytor::podaj(Rodzaj rodzaj, std::string&& linia, Czas czas) {
    if (!wolno() || !kolejka_.empty()) {
        // Counted before the move, which leaves the string's size unspecified.
        bajty_ += linia.size();
        kolejka_.push_back({rodzaj, std::move(linia), czas});
        return;
    }
    przetworz(rodzaj, linia, czas);
}

void TDyspozytor::przetworz(Rodzaj rodzaj, const std::string& linia, Czas czas) {
    const Zajetosc z = zajmij();  // no line inside another
    if (obsluga_) obsluga_(rodzaj, linia, czas);
}

void TDyspozytor::zwolnij() {
    --zajetosc_;
    // Never at once: the code that held the Zajetosc is still running.
    if (zajetosc_ == 0 && (ktosCzeka_ || !kolejka_.empty())) zaplanuj();
}

void TDyspozytor::zaplanuj() {
    if (zaplanowany_) return;
    zaplanowany_ = true;
    QMetaObject::invokeMethod(this, &TDyspozytor::dokoncz, Qt::QueuedConnection);
}

void TDyspozytor::dokoncz() {
    // Cleared first, so that this pass can post the next one.
    zaplanowany_ = false;
    const QPointer<TDyspozytor> zyje(this);
    QElapsedTimer zegar;
    zegar.start();
    // A bounded batch, so that a long backlog leaves the window its turns.
    while (wolno() && !kolejka_.empty()) {
        // Checked between lines only: one slow line can overrun the limit.
        if (zegar.elapsed() >= maxCzasPrzebieguMs) {
            zaplanuj();
            return;
        }
        // Taken off the queue before processing, because the handler may run an event loop in
        // which podaj appends more.
        Czekajaca c = std::move(kolejka_.front());
        kolejka_.pop_front();
        bajty_ -= c.linia.size();
        przetworz(c.rodzaj, c.linia, c.czas);
        if (!zyje) return;
    }
    if (wolno() && kolejka_.empty() && ktosCzeka_) {
        // Cleared before the signal, so a refusal by przyjmij during the emit is kept for a later
        // pass.
        ktosCzeka_ = false;
        emit wolnoZnowu();
    }
}

}  // namespace qd72
