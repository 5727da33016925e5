/*
 * Decides whether a request with a Basic login may pass, keeping the slow password check off the
 * calling thread. sprawdz answers at once from remembered logins, the limit of failed tries or a
 * malformed header; otherwise it starts one check per distinct header on a small pool and returns
 * nullopt. The worker reads the password file and queues its result to sprawdzono, which updates
 * memory and limit, then calls the waiting callbacks. The worker uses copies, so the maps need no
 * lock.
 */
#include "www/dostep.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <mutex>

#include "www/hasla.h"

namespace qd72 {

// ---- limits ----

TLimitLogowan::Stan& TLimitLogowan::stan(const QString& adres, Chwila teraz) {
    auto it = adresy_.find(adres);
    if (it == adresy_.end()) {
        // Bounded: a flood of addresses pushes out the ones whose tries are full again first.
        if (adresy_.size() >= maxAdresow) {
            // An entry untouched for odnowa * proby would be full again anyway, so erasing it
            // gives nobody extra tries.
            for (auto j = adresy_.begin(); j != adresy_.end();)
                j = teraz - j->second.odnowiono >= odnowa * proby ? adresy_.erase(j) : std::next(j);
            if (adresy_.size() >= maxAdresow) adresy_.erase(adresy_.begin());
        }
        it = adresy_.emplace(adres, Stan{}).first;
        it->second.odnowiono = teraz;
    }
    Stan& s = it->second;
    // The refill is fractional: half of odnowa brings half a try, and the sum stops at proby.
    const double przybylo = std::chrono::duration<double>(teraz - s.odnowiono) / std::chrono::duration<double>(odnowa);
    s.zostalo = std::min<double>(proby, s.zostalo + przybylo);
    s.odnowiono = teraz;
    return s;
}

// Only asks: a try is taken by nieudane, so successful logins cost none.
bool TLimitLogowan::wolno(const QString& adres, Chwila teraz, std::chrono::seconds* czekaj) {
    Stan& s = stan(adres, teraz);
    if (s.zostalo >= 1.0) return true;
    // Rounded up, so that whoever waits that long has a whole try: 1000 ms gives 1 s, 1001 ms
    // gives 2 s.
    if (czekaj) {
        // In whole milliseconds first: 11/12 of a try must leave 1 s, not 1.0000001 s.
        const long long ms = std::llround((1.0 - s.zostalo) * std::chrono::duration<double, std::milli>(odnowa).count());
        *czekaj = std::chrono::seconds((ms + 999) / 1000);
    }
    return false;
}

// True when a log entry is due, at most one per address in odstepDziennika. The first failure is
// logged with 1; five silent ones and another after the interval are logged with 6.
bool TLimitLogowan::nieudane(const QString& adres, Chwila teraz, int* ile) {
    Stan& s = stan(adres, teraz);
    // Not below zero: failures of checks running side by side do not lengthen the wait beyond one
    // odnowa.
    s.zostalo = std::max(0.0, s.zostalo - 1.0);
    ++s.odWpisu;
    if (s.byl && teraz - s.wpis < odstepDziennika) return false;
    s.byl = true;
    s.wpis = teraz;
    if (ile) *ile = s.odWpisu;
    s.odWpisu = 0;
    return true;
}

// ---- logins ----

namespace {

struct Logowanie {
    QString uzytkownik;
    QByteArray haslo;
};

std::optional<Logowanie> czytajBasic(const QByteArray& naglowek) {
    const QByteArray n = naglowek.trimmed();
    if (n.size() > 1024 || !n.startsWith("Basic ")) return std::nullopt;
    const auto dane = QByteArray::fromBase64Encoding(n.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!dane) return std::nullopt;
    const QByteArray& d = dane.decoded;
    // The first colon divides, so a password may hold colons: "ala:a:b" is user "ala" with
    // password "a:b". No colon (-1) and an empty name (0) are both refused.
    const qsizetype dwukropek = d.indexOf(':');
    if (dwukropek <= 0) return std::nullopt;
    return Logowanie{QString::fromUtf8(d.left(dwukropek)), d.mid(dwukropek + 1)};
}

// A stand-in entry with the password "-", checked in place of an unknown user's entry, so
// that an unknown user costs the time a known one does. It takes the rounds of the file's
// entries; made once per count (an entry keeps the count it was written with).
WpisHasla atrapa(int iteracje) {
    // Pool threads meet here, hence the mutex; the entry is returned as a copy, because a later
    // clear() would destroy the original.
    static std::mutex m;
    static std::map<int, WpisHasla> atrapy;
    std::lock_guard<std::mutex> l(m);
    if (const auto it = atrapy.find(iteracje); it != atrapy.end()) return it->second;
    if (atrapy.size() >= 16) atrapy.clear();
    return atrapy.emplace(iteracje, nowyWpisHasla(QStringLiteral("-"), QByteArrayLiteral("-"), iteracje)).first->second;
}

// One number from the time of change, size and inode. -1 for a file that cannot be examined is a
// state too, so its removal also shows as a change.
qint64 stanPliku(const QString& sciezka) {
    struct stat st {};
    if (::stat(sciezka.toLocal8Bit().constData(), &st) != 0) return -1;
    const qint64 ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return ns ^ (static_cast<qint64>(st.st_size) << 20) ^ (static_cast<qint64>(st.st_ino) << 40);
}

}  // namespace

TDostep::TDostep(const QString& sciezkaHasel, bool wymagaj, Dziennik dziennik, QObject* rodzic)
    : QObject(rodzic), sciezka_(sciezkaHasel), wymagaj_(wymagaj), dziennik_(std::move(dziennik)) {
    zegar = [] { return std::chrono::steady_clock::now(); };
    sekret_.resize(32);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(sekret_.data()), 8);
    pula_.setMaxThreadCount(2);
}

// Drops checks not yet begun and waits for the running ones before the members go.
TDostep::~TDostep() {
    pula_.clear();
    pula_.waitForDone();
}

// Not a plain question: on a change it notes the new state and forgets every accepted login.
bool TDostep::plikTenSam() {
    const qint64 s = stanPliku(sciezka_);
    if (s == zmianaPliku_) return true;
    zmianaPliku_ = s;
    wpuszczeni_.clear();
    return false;
}

std::optional<TDostep::Wynik> TDostep::sprawdz(const QByteArray& naglowek, const QString& adres,
                                               std::function<void(Wynik)> gotowe, std::chrono::seconds* czekaj) {
    if (!wymagaj_) return Wynik::wpuszczony;
    if (naglowek.isEmpty()) return Wynik::bezLogowania;
    const auto teraz = zegar();
    const QByteArray klucz = QCryptographicHash::hash(sekret_ + naglowek, QCryptographicHash::Sha256);
    // plikTenSam stays last: it may empty the map, after which the iterator must not be read.
    if (const auto it = wpuszczeni_.constFind(klucz); it != wpuszczeni_.constEnd() && it.value() > teraz && plikTenSam())
        return Wynik::wpuszczony;
    if (!limit_.wolno(adres, teraz, czekaj)) return Wynik::zaDuzoProb;
    const auto logowanie = czytajBasic(naglowek);
    if (!logowanie) {
        int ile = 0;
        if (limit_.nieudane(adres, teraz, &ile))
            dziennik_(QStringLiteral("www: nieudane logowanie z %1 (%2 od ostatniego wpisu)").arg(adres).arg(ile));
        return Wynik::odmowa;
    }
    // The same login asked for at once by several requests of a page is checked once.
    if (auto it = wToku_.find(klucz); it != wToku_.end()) {
        it.value().push_back(std::move(gotowe));
        return std::nullopt;
    }
    // Asked after joining a running check, since joining adds no work.
    if (wToku_.size() >= maxSprawdzan) return Wynik::zajety;
    wToku_[klucz].push_back(std::move(gotowe));
    const QPointer<TDostep> ja(this);
    const QString sciezka = sciezka_;
    pula_.start([ja, sciezka, klucz, adres, l = *logowanie] {
        QString blad;
        bool ok = false;
        if (const auto plik = czytajPlikHasel(sciezka, &blad)) {
            const WpisHasla* w = plik->znajdz(l.uzytkownik);
            // An unknown user costs the same as a known one: the time tells nothing.
            const int iteracje = plik->wpisy.empty() ? iteracjeHasla : plik->wpisy.front().iteracje;
            const bool pasuje = w ? hasloPasuje(*w, l.haslo) : hasloPasuje(atrapa(iteracje), l.haslo);
            ok = w && pasuje;
        }
        QMetaObject::invokeMethod(ja, [ja, klucz, adres, ok, blad] {
            if (ja) ja->sprawdzono(klucz, adres, ok, blad);
        }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

void TDostep::sprawdzono(const QByteArray& klucz, const QString& adres, bool ok, const QString& blad) {
    // Logged only when the error changes; a good read clears it, so the same error is logged again
    // if it returns.
    if (blad != ostatniBladPliku_) {
        ostatniBladPliku_ = blad;
        if (!blad.isEmpty()) dziennik_(QStringLiteral("www: nikt nie jest wpuszczany: ") + blad);
    }
    const auto teraz = zegar();
    if (ok) {
        // Before the insert: a file change noticed only at the next request would wipe the login
        // just remembered.
        plikTenSam();
        if (wpuszczeni_.size() >= 256) wpuszczeni_.clear();
        wpuszczeni_.insert(klucz, teraz + pamiec);
    } else {
        int ile = 0;
        if (limit_.nieudane(adres, teraz, &ile))
            dziennik_(QStringLiteral("www: nieudane logowanie z %1 (%2 od ostatniego wpisu)").arg(adres).arg(ile));
    }
    // Taken out before the callbacks run, so one that calls sprawdz again does not disturb the
    // list being walked.
    const auto czekajace = wToku_.take(klucz);
    for (const auto& f : czekajace) f(ok ? Wynik::wpuszczony : Wynik::odmowa);
}

}  // namespace qd72
