// qd72rec's web page: a read-only view of the site for a browser anywhere. Qt's HTTP server
// parses the requests; this object answers them (page files built into the program, the
// data as JSON, a CSV of the measurement file) and keeps every viewer up to date over
// Server-Sent Events. It only reads the core: nothing on the page changes the site.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chart/ladowanie.h"
#include "www/dane.h"
#include "www/opcje_www.h"

class QHttpServerRequest;
class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace qd72 {

class TRdzen;
class TDostep;
class THttpWww;
struct ZdarzenieRekordu;

class TSerwerWww : public QObject {
    Q_OBJECT
public:
    using Dziennik = std::function<void(const QString&)>;

    // folder: the working folder (the password file lies in it).
    TSerwerWww(TRdzen& rdzen, const OpcjeWww& opcje, const QString& folder, Dziennik dziennik, QObject* rodzic = nullptr);
    ~TSerwerWww() override;

    // Before the recorder starts: the rules of who may listen where, the password file, the
    // TLS files. False with *blad set to a one-line reason.
    bool przygotuj(QString* blad);
    // Listens, and loads the measurement file's last week into the page's store on a worker.
    bool uruchom(QString* blad);
    void zatrzymaj();

    quint16 port() const;
    QString adres() const;  // "http://127.0.0.1:8080/"
    int widzowie() const { return static_cast<int>(widzowie_.size() + widzowieFd_.size()); }
    int polaczenia() const { return static_cast<int>(polaczenia_.size()); }
    const TDaneWww& dane() const { return dane_; }

    // ---- limits of a public port ----
    static constexpr int maxWidzow = 200;          // live viewers at once
    static constexpr int maxPolaczen = 400;        // connections at once, viewers included
    // Of those, one peer address holds at most opcje.naAdres (--http-per-address), so one
    // client cannot lock out the rest; loopback (a reverse proxy on this computer) is exempt.
    int polaczeniaZ(const QHostAddress& adres) const;
    static constexpr qint64 maxZadania = 16384;    // bytes of a request (line and headers)
    static constexpr qint64 maxBuforuWidza = 1 << 20;  // unsent bytes a viewer may lag behind
    static constexpr std::chrono::seconds bezczynnosc{15};  // to send a whole request
    static constexpr std::chrono::milliseconds odstepWysylki{500};  // between two updates: within a second of a record
    static constexpr std::size_t maxCsv = std::size_t(64) << 20;  // bytes of record lines per CSV

    // Test seam: what "now" is for the page's data.
    std::function<Czas()> zegar;
    // Test seams: the limits in force, maxBuforuWidza and bezczynnosc unless a test sets
    // them small.
    qint64 buforWidza = maxBuforuWidza;
    std::chrono::milliseconds limitBezczynnosci = bezczynnosc;
    // Test seam: loopback counts against the per-address limit as any other address.
    bool limitTezNaLoopback = false;

signals:
    // The page's store holds the measurement file's last week (or the file was not there).
    void historiaGotowa();

private:
    friend class THttpWww;
    friend class TNasluchTcp;
    friend class TNasluchTls;
    struct Zadanie;
    struct Polaczenie {
        std::chrono::steady_clock::time_point termin;
        QString adres;       // the peer, as counted per address
        bool widz = false;
        bool czeka = false;  // an answer is being prepared (a login check, a CSV)
        bool wersjaZnana = false;
        bool http10 = false;            // the client speaks HTTP/1.0
        bool zamknijPoOdpowiedzi = false;  // "Connection: close", or HTTP/1.0 without keep-alive
    };

    void przyjmij(QTcpSocket* s);
    // Room for one more connection from fd's peer.
    bool miejsce(qintptr fd) const;
    void dolicz(const QString& adres, int ile);
    void obsluz(const QHttpServerRequest& r, QTcpSocket* s);
    void dalej(const Zadanie& z);
    void odpowiedz(QTcpSocket* s, int status, const QByteArray& typ, const QByteArray& tresc,
                   const std::vector<std::pair<QByteArray, QByteArray>>& naglowki = {}, bool zamknij = false);
    void blad(QTcpSocket* s, int status, const QString& tekst, const std::vector<std::pair<QByteArray, QByteArray>>& naglowki = {},
              bool zamknij = false);
    void plikStrony(QTcpSocket* s, const QString& sciezka);
    void csv(const Zadanie& z);
    void gotowyCsv();
    void nowyWidz(QTcpSocket* s);
    void rekord(const ZdarzenieRekordu& z);
    void zaplanujWysylke();
    void wyslij();
    QByteArray stan(bool zRekordami);
    void przegladaj();
    bool dozwolonyHost(const QByteArray& host) const;

    TRdzen& rdzen_;
    OpcjeWww opcje_;
    QString folder_;
    Dziennik dziennik_;
    QSslConfiguration tls_;
    bool zTls_ = false;
    bool wymagaLogowania_ = false;
    std::unique_ptr<TDostep> dostep_;
    std::unique_ptr<THttpWww> http_;
    QTcpServer* nasluch_ = nullptr;  // owned by http_
    TDaneWww dane_;
    TPracaWTle historia_;
    std::shared_ptr<Historia> wczytana_;
    TPracaWTle pracaCsv_;
    struct WynikCsv;
    std::shared_ptr<WynikCsv> csv_;  // the CSV being prepared

    QHash<QTcpSocket*, Polaczenie> polaczenia_;
    QHash<QString, int> naAdres_;  // connections per peer address, viewers' descriptors included
    std::vector<QPointer<QTcpSocket>> widzowie_;
    QTimer przeglad_;  // closes connections that said nothing for too long

    // Live updates: the loggers that sent since the last one, each with its newest record,
    // sent at most every odstepWysylki; a heartbeat keeps proxies and dead peers honest. An
    // update costs the same however many records came: a flood of frames is not a flood
    // of bytes to every viewer (the chart asks the server for the points in between).
    std::set<std::string, std::less<>> zmienione_;
    // A viewer over plain TCP is held by its descriptor alone, watched only while it has
    // bytes waiting: an idle viewer costs no turn of the event loop anything.
    struct WidzFd {
        int fd = -1;
        QByteArray zalegle;
        std::unique_ptr<QSocketNotifier> zapis;
        TSerwerWww* serwer = nullptr;  // counts it against its peer's address
        QString adres;
        ~WidzFd();
    };
    enum class Wysylka { ok, rozlaczony, zaWolny };
    Wysylka wyslijFd(WidzFd& w, const QByteArray& p);
    Wysylka oproznij(WidzFd& w);
    void usunFd(WidzFd* w);
    std::vector<std::unique_ptr<WidzFd>> widzowieFd_;
    std::uint64_t pominiete_ = 0;  // records of the same logger within one update
    QTimer wysylka_;
    QTimer puls_;
    QElapsedTimer odWysylki_;
    std::uint64_t odrzuceniWidzow_ = 0;  // viewers dropped for lagging, since the last log line
    QElapsedTimer odWpisuOdrzuconych_;
};

}  // namespace qd72
