// The one way a received line reaches the frame processing.
//
// Lines are processed one at a time, in the order they came, each with the stamp of the
// moment it was read off its link. A line never starts inside another line's processing
// (one that runs an event loop of its own, a serial exchange's wait for instance, gets the
// lines that come meanwhile afterwards). Nor does it start while code that is not ready
// for lines holds the dispatcher: start-up until the sensors are bound and the known
// systems registered, zeroing between reading the values and writing the files. Such code
// calls zajmij() and keeps the Zajetosc while it runs. Nothing else holds: a question, an
// error box or a file dialog must not stop recording, and it is for their callers not to
// hold across them.
//
// Lines that come while held wait here, in order, stamped, unprocessed. When the last
// Zajetosc goes they are processed from the event loop, never inside the code that
// released it, a bounded batch per turn. The TCP server goes on reading into this memory
// while held; only when the waiting lines pass the bound (64 MiB of line bytes, all links
// together) does the gate stop it, so TCP flow control holds the senders, and it goes on
// (wolnoZnowu) once the waiting lines are processed. Serial lines cannot be held back at
// the sender: they always wait here.
#pragma once

#include "logger/model.h"

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace qd72 {

class TSerwerTcp;

class TDyspozytor : public QObject {
    Q_OBJECT
public:
    enum class Rodzaj {
        ramka,         // a frame from the serial exchange
        ramkaTcp,      // a frame from the TCP server
        liniaPamieci,  // a line of the logger's memory read-out
    };
    using Obsluga = std::function<void(Rodzaj, const std::string& linia, Czas czas)>;

    // Bytes of waiting lines beyond which the TCP server stops reading.
    static constexpr std::size_t domyslnyLimitBajtow = std::size_t{64} << 20;
    // Waiting lines processed per turn of the event loop, about.
    static constexpr int maxCzasPrzebieguMs = 10;

    explicit TDyspozytor(QObject* rodzic = nullptr, std::size_t limitBajtow = domyslnyLimitBajtow);

    void ustawObsluge(Obsluga obsluga) { obsluga_ = std::move(obsluga); }

    class Zajetosc {
    public:
        explicit Zajetosc(TDyspozytor& d) : d_(&d) { ++d_->zajetosc_; }
        Zajetosc(Zajetosc&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
        Zajetosc(const Zajetosc&) = delete;
        Zajetosc& operator=(const Zajetosc&) = delete;
        Zajetosc& operator=(Zajetosc&&) = delete;
        ~Zajetosc() {
            if (d_) d_->zwolnij();
        }

    private:
        TDyspozytor* d_;
    };
    // For start-up and zeroing only (see above).
    [[nodiscard]] Zajetosc zajmij() { return Zajetosc(*this); }

    // Nothing holds a Zajetosc and no line is being processed.
    bool wolno() const noexcept { return zajetosc_ == 0; }
    // The TCP server's gate: may it read another line into this memory? When not, it is
    // sent wolnoZnowu() once the waiting lines have been processed.
    bool przyjmij() noexcept {
        if (bajty_ <= limitBajtow_) return true;
        ktosCzeka_ = true;
        return false;
    }

    // Processes the line now when free and nothing waits, otherwise keeps it, in order
    // (a line processed at once is not copied).
    void podaj(Rodzaj rodzaj, const std::string& linia, Czas czas);
    void podaj(Rodzaj rodzaj, std::string&& linia, Czas czas);

    // The TCP server's frames come through here, and it reads under the gate above.
    // The server must not outlive the dispatcher.
    void podlaczSerwer(TSerwerTcp& serwer);

    // Lines waiting here, and their bytes.
    std::size_t czekajace() const noexcept { return kolejka_.size(); }
    std::size_t bajtyCzekajacych() const noexcept { return bajty_; }
    std::size_t limitBajtow() const noexcept { return limitBajtow_; }

signals:
    // The waiting lines were processed after the gate had said no: the server may go on.
    void wolnoZnowu();

private:
    void zwolnij();
    void zaplanuj();
    void dokoncz();
    void przetworz(Rodzaj rodzaj, const std::string& linia, Czas czas);

    struct Czekajaca {
        Rodzaj rodzaj;
        std::string linia;
        Czas czas;
    };
    Obsluga obsluga_;
    std::size_t limitBajtow_;
    std::size_t bajty_ = 0;
    int zajetosc_ = 0;
    bool zaplanowany_ = false;
    bool ktosCzeka_ = false;
    std::deque<Czekajaca> kolejka_;
};

}  // namespace qd72
