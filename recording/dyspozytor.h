// The one way a received line reaches the frame processing.
//
// A message box, a file dialog and the serial exchange's wait run event loops of their
// own, in which timers fire and the TCP server reads. A line must not be processed in
// the middle of a handler that is not ready for it: start-up and sensor binding,
// zeroing, a handler whose box or dialog is open, another line's processing. Such code
// holds a Zajetosc for as long as it runs; lines that arrive meanwhile wait, in their
// order, and are processed once the last Zajetosc is gone, never inside the code that
// held it. The serial exchange's wait holds none: lines flow there (from the TCP server,
// and the exchange's own replies in their order), unless the exchange itself runs inside
// code that holds one.
//
// The TCP server asks wolno() before it takes a line off a connection and is told to go
// on with wolnoZnowu(): waiting lines stay in the connections, where TCP flow control
// holds the senders back. Serial lines cannot be held back at the sender; they wait here.
#pragma once

#include <QObject>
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
    using Obsluga = std::function<void(Rodzaj, const std::string& linia)>;

    explicit TDyspozytor(QObject* rodzic = nullptr);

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
    [[nodiscard]] Zajetosc zajmij() { return Zajetosc(*this); }

    // Nothing holds a Zajetosc: a line may be processed now.
    bool wolno() const noexcept { return zajetosc_ == 0; }
    // A source asks whether it may hand over a line now; when not, it is sent
    // wolnoZnowu() once it may.
    bool przyjmij() noexcept {
        if (wolno()) return true;
        ktosCzeka_ = true;
        return false;
    }

    // Processes the line now when free, otherwise keeps it for later, in order.
    void podaj(Rodzaj rodzaj, std::string linia);

    // The TCP server's frames come through here; the server is held back while busy.
    // The server must not outlive the dispatcher.
    void podlaczSerwer(TSerwerTcp& serwer);

    // Lines waiting here.
    std::size_t czekajace() const noexcept { return kolejka_.size(); }

signals:
    // The last Zajetosc went and the waiting lines were processed: sources may go on.
    void wolnoZnowu();

private:
    void zwolnij();
    void dokoncz();
    void przetworz(Rodzaj rodzaj, const std::string& linia);

    struct Czekajaca {
        Rodzaj rodzaj;
        std::string linia;
    };
    Obsluga obsluga_;
    int zajetosc_ = 0;
    bool zaplanowany_ = false;
    bool ktosCzeka_ = false;
    std::deque<Czekajaca> kolejka_;
};

}  // namespace qd72
