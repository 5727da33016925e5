// Who may see the page: HTTP Basic logins checked against the password file, off the
// recorder's thread (a check costs a PBKDF2 of some 310,000 rounds), a login once checked
// remembered for a while, and failed logins limited per peer address.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qd72 {

// Failed logins per peer: each peer has 5 tries, and one more comes back every 12 s. The
// failures are logged one line per peer a minute at most.
class TLimitLogowan {
public:
    using Chwila = std::chrono::steady_clock::time_point;

    static constexpr int proby = 5;
    static constexpr std::chrono::seconds odnowa{12};
    static constexpr std::chrono::seconds odstepDziennika{60};
    static constexpr std::size_t maxAdresow = 4096;

    // Whether the peer may try a password now; else *czekaj says for how long it may not.
    bool wolno(const QString& adres, Chwila teraz, std::chrono::seconds* czekaj = nullptr);
    // A failure. True when it is to be logged now, with *ile the failures since the last line.
    bool nieudane(const QString& adres, Chwila teraz, int* ile);

private:
    struct Stan {
        double zostalo = proby;
        Chwila odnowiono{};
        Chwila wpis{};          // the last log line
        bool byl = false;       // any log line yet
        int odWpisu = 0;        // failures since it
    };
    Stan& stan(const QString& adres, Chwila teraz);
    std::map<QString, Stan> adresy_;
};

class TDostep : public QObject {
    Q_OBJECT
public:
    using Dziennik = std::function<void(const QString&)>;
    enum class Wynik { wpuszczony, bezLogowania, odmowa, zaDuzoProb, zajety };

    // sciezkaHasel: the password file; when it does not exist, everyone is let in.
    TDostep(const QString& sciezkaHasel, bool wymagaj, Dziennik dziennik, QObject* rodzic = nullptr);
    ~TDostep() override;

    bool wymagaLogowania() const { return wymagaj_; }
    // The outcome at once, or nullopt when the password is being checked: gotowe follows
    // on this object's thread. *czekaj: how long a peer over its limit has to wait.
    std::optional<Wynik> sprawdz(const QByteArray& naglowekAuthorization, const QString& adres,
                                 std::function<void(Wynik)> gotowe, std::chrono::seconds* czekaj = nullptr);

    // Checks at once in flight; more are answered "busy".
    static constexpr int maxSprawdzan = 16;
    // How long a login once checked is let in without checking again.
    static constexpr std::chrono::minutes pamiec{10};

    // Test seam: the clock of the limits and of the remembered logins.
    std::function<TLimitLogowan::Chwila()> zegar;

private:
    void sprawdzono(const QByteArray& klucz, const QString& adres, bool ok, const QString& blad);
    bool plikTenSam();

    QString sciezka_;
    bool wymagaj_;
    Dziennik dziennik_;
    QByteArray sekret_;  // salts the keys of remembered logins
    QHash<QByteArray, TLimitLogowan::Chwila> wpuszczeni_;  // remembered logins and until when
    QHash<QByteArray, std::vector<std::function<void(Wynik)>>> wToku_;
    TLimitLogowan limit_;
    QThreadPool pula_;
    qint64 zmianaPliku_ = -1;  // the file as the remembered logins knew it (mtime ns ^ size ^ inode)
    QString ostatniBladPliku_;
};

}  // namespace qd72
