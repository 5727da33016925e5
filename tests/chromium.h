// Headless Chromium driven over its DevTools protocol from a QWebSocket: one page, its
// script evaluated, its screenshot taken. Only loopback; nothing is fetched from elsewhere.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <map>

namespace qd72::test {

// Runs a browser process and exchanges numbered JSON messages with it. uruchom() has to succeed
// first: it reads the WebSocket address from the process's stderr, connects, and keeps the page's
// session id, which wyslij() then adds to page commands. The page calls all go through wyslij(),
// which keeps the Qt event loop turning until the reply with its number lands in odpowiedzi_, so
// an application object must exist. The destructor stops the browser before it removes the
// profile.
class TChromium {
public:
    TChromium() = default;
    TChromium(const TChromium&) = delete;
    TChromium& operator=(const TChromium&) = delete;
    ~TChromium() {
        zatrzymaj();
        // The browser's helpers may still write its profile for a moment after it ended.
        profil_.setAutoRemove(false);
        (void)QTest::qWaitFor([&] { return QDir(profil_.path()).removeRecursively(); }, 5000);
    }

    // Takes the first of the two names found on the PATH; an empty string means neither is there.
    static QString program() {
        for (const char* n : {"chromium", "chromium-browser"})
            if (const QString p = QStandardPaths::findExecutable(QString::fromLatin1(n)); !p.isEmpty()) return p;
        return QString();
    }

    // Starts the browser with an empty page attached; false with *blad when it does not come.
    bool uruchom(QString* blad) {
        proces_.setProgram(program());
        // Port 0 lets the browser pick a free port, which is why the address has to be read from
        // its output.
        proces_.setArguments({"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--disable-background-networking", "--disable-component-update", "--disable-sync",
                              "--disable-quic", "--disable-extensions", "--disable-default-apps", "--mute-audio",
                              "--user-data-dir=" + profil_.path(), "--remote-debugging-address=127.0.0.1",
                              "--remote-debugging-port=0", "--window-size=1100,900", "about:blank"});
        proces_.start();
        QString adres;
        const QRegularExpression wzor(QStringLiteral("DevTools listening on (ws://\\S+)"));
        if (!QTest::qWaitFor(
                [&] {
                    // Stderr may come in pieces, so the text is gathered and searched as a whole;
                    // it also goes into the error messages.
                    log_ += QString::fromUtf8(proces_.readAllStandardError());
                    const auto m = wzor.match(log_);
                    if (m.hasMatch()) adres = m.captured(1);
                    // A process that has ended stops the wait too, so a failed start is reported
                    // without sitting out the 30 s.
                    return !adres.isEmpty() || proces_.state() == QProcess::NotRunning;
                },
                30000)) {
            *blad = QStringLiteral("chromium did not say its DevTools address: ") + log_;
            return false;
        }
        if (adres.isEmpty()) {
            *blad = QStringLiteral("chromium ended: ") + log_;
            return false;
        }
        // Connected before the socket opens, so no reply is missed. Protocol events carry no id
        // and are dropped here.
        QObject::connect(&ws_, &QWebSocket::textMessageReceived, &ws_, [this](const QString& t) {
            const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
            if (o.contains(QStringLiteral("id"))) odpowiedzi_[o.value(QStringLiteral("id")).toInt()] = o;
        });
        ws_.open(QUrl(adres));
        if (!QTest::qWaitFor([&] { return ws_.state() == QAbstractSocket::ConnectedState; }, 10000)) {
            *blad = QStringLiteral("no DevTools connection");
            return false;
        }
        // No session exists yet, so these two commands go to the browser itself. With "flatten"
        // the page's messages share this socket, told apart by their sessionId.
        const QJsonObject cel = wyslij("Target.createTarget", {{"url", "about:blank"}}, false);
        const QJsonObject sesja = wyslij("Target.attachToTarget", {{"targetId", cel.value("targetId")}, {"flatten", true}}, false);
        sesja_ = sesja.value(QStringLiteral("sessionId")).toString();
        // A failure of either command above ends up here as an empty id, since wyslij() returns an
        // empty object for it.
        if (sesja_.isEmpty()) {
            *blad = QStringLiteral("no page session");
            return false;
        }
        wyslij("Page.enable", {});
        wyslij("Runtime.enable", {});
        return true;
    }

    // A command of the page (or of the browser) and its result.
    QJsonObject wyslij(const QString& metoda, const QJsonObject& parametry, bool strony = true) {
        const int id = ++nr_;
        QJsonObject o{{"id", id}, {"method", metoda}, {"params", parametry}};
        if (strony) o[QStringLiteral("sessionId")] = sesja_;
        ws_.sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        // A timeout gives an empty object, and so does an error reply, which has no "result"; the
        // caller cannot tell them apart.
        if (!QTest::qWaitFor([&] { return odpowiedzi_.count(id) > 0; }, 20000)) return {};
        const QJsonObject w = odpowiedzi_[id];
        odpowiedzi_.erase(id);
        return w.value(QStringLiteral("result")).toObject();
    }

    // Returns once the command is answered, which does not mean the page has finished loading.
    void idz(const QString& url) { wyslij("Page.navigate", {{"url", url}}); }

    // The value of an expression in the page (null when it throws).
    QJsonValue ocen(const QString& wyrazenie) {
        // By value, the result comes as JSON and not as a handle to an object in the page. If no
        // reply comes, the value is undefined rather than null.
        const QJsonObject r = wyslij("Runtime.evaluate", {{"expression", wyrazenie}, {"returnByValue", true}});
        if (r.contains(QStringLiteral("exceptionDetails"))) return QJsonValue();
        return r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }
    // Empty for a result that is not a string: an expression giving 5 yields "", so convert it in
    // the page first.
    QString tekst(const QString& wyrazenie) { return ocen(wyrazenie).toString(); }

    // The page as a PNG of szer x wys CSS pixels.
    QByteArray zrzut(int szer, int wys) {
        // At scale factor 1 a CSS pixel is one image pixel: 800 x 600 gives a PNG of that size.
        // The override stays in force after the screenshot.
        wyslij("Emulation.setDeviceMetricsOverride", {{"width", szer}, {"height", wys}, {"deviceScaleFactor", 1}, {"mobile", false}});
        const QJsonObject r = wyslij("Page.captureScreenshot", {{"format", "png"}});
        return QByteArray::fromBase64(r.value(QStringLiteral("data")).toString().toLatin1());
    }

    // May be called again: a closed socket and an ended process are left alone. It can block for
    // about 10 s, 5 s after terminate and 5 s after kill.
    void zatrzymaj() {
        if (ws_.state() != QAbstractSocket::UnconnectedState) ws_.abort();
        if (proces_.state() == QProcess::NotRunning) return;
        proces_.terminate();
        if (!proces_.waitForFinished(5000)) {
            proces_.kill();
            proces_.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir profil_;
    QProcess proces_;
    QString log_;
    QWebSocket ws_;
    QString sesja_;
    int nr_ = 0;
    // Replies by command number, held until wyslij() collects them; one that comes after its
    // timeout stays here.
    std::map<int, QJsonObject> odpowiedzi_;
};

}  // namespace qd72::test
