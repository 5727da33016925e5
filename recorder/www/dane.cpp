/*
 * Turns the measurement file and the live records into the JSON of the page. The free functions
 * bisect the file by local time and read it in chunks, into a new store (wczytajHistorie) or as
 * the lines of one logger (linieZakresu). TDaneWww holds the store and the last line of each
 * system. After zacznijHistorie, rekord only queues; historiaWczytana then swaps the loaded store
 * in and replays the queue, so the live records follow the file's. The JSON builders are const and
 * join this state with what the core reports. TDaneWww takes no lock: its calls must not overlap.
 */
#include "www/dane.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <tuple>
#include <set>

#include "chart/seria.h"
#include "chart/zdrowie.h"
#include "core/rdzen.h"
#include "files/kodowanie.h"
#include "recording/alarmy.h"
#include "recording/rejestrator.h"
#include "recording/rekord.h"

namespace qd72 {

QString tekstWww(std::string_view bajty) { return QString::fromStdString(cp1250NaUtf8(bajty)); }

qint64 msOdEpoki(Czas t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

namespace {

// Strict order: equal times give false, so in the bisection a record exactly at od moves hi and
// never lo.
bool wczesniej(const CzasRekordu& a, const CzasRekordu& b) {
    return std::tie(a.rok, a.miesiac, a.dzien, a.godzina, a.minuta, a.sekunda) <
           std::tie(b.rok, b.miesiac, b.dzien, b.godzina, b.minuta, b.sekunda);
}

// Local time in the process's time zone. tm counts years from 1900 and months from 0: tm_year 125
// and tm_mon 0 become 2025 and 1.
CzasRekordu lokalny(Czas t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&s, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The first record line that begins after poz (at poz itself when poz is 0) and before
// hi: its local time and where its line begins.
struct RekordWPliku {
    CzasRekordu czas;
    // Counted from the start of the file, not of the block read.
    qint64 poczatek = 0;
};
std::optional<RekordWPliku> pierwszyRekord(QFile& f, qint64 poz, qint64 hi) {
    if (!f.seek(poz)) return std::nullopt;
    // Two longest lines with their line feeds: the rest of a line begun before poz and a whole
    // line after it fit in.
    const QByteArray blok = f.read(std::min<qint64>(hi - poz, 2 * static_cast<qint64>(maxDlugoscLiniiAvd) + 2));
    qsizetype i = 0;
    if (poz > 0) {
        // Text up to the first line feed is dropped. With poz 10 and a block "31\nA ...", i
        // becomes 3 and the record begins at byte 13.
        i = blok.indexOf('\n');
        if (i < 0) return std::nullopt;
        ++i;
    }
    WidokRekordu w;
    while (i < blok.size()) {
        const qsizetype koniec = blok.indexOf('\n', i);
        if (koniec < 0) return std::nullopt;  // a line past the block: none whole here
        if (czytajRekord(std::string_view(blok.constData() + i, static_cast<std::size_t>(koniec - i)), w))
            return RekordWPliku{w.czas, poz + i};
        i = koniec + 1;
    }
    return std::nullopt;
}

// The record line as the file holds it, from what the reader saw (blanks single).
void odtworz(const WidokRekordu& w, std::string& l) {
    l.assign(w.system).append(1, ' ').append(w.czasTekst);
    for (const ParaRekordu& p : w.pary) l.append(1, ' ').append(p.etykieta).append(1, ' ').append(p.wartosc);
}

// The record parser serves for times too: an "x" stands in for the system. The size test refuses
// anything after the time: "2025-01-01 12:00:00 L1 5" has 24 characters, its czasTekst only 19.
std::optional<CzasRekordu> czasZTekstu(const std::string& tekst) {
    WidokRekordu w;
    if (!czytajRekord("x " + tekst, w) || w.czasTekst.size() != tekst.size()) return std::nullopt;
    return w.czas;
}

// Leading zeros keep the width fixed, so for four-digit years the texts compare as strings in the
// order of their times. linieZakresu relies on that.
std::string tekstCzasu(const CzasRekordu& c) {
    char b[80];  // room for any int the fields may hold
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", c.rok, c.miesiac, c.dzien, c.godzina, c.minuta, c.sekunda);
    return b;
}

// Reads [od, doBajtu) of the file in chunks through a record reader; a start inside a line
// skips to the next one. False with *blad when the file cannot be read.
bool czytajOd(const QString& sciezka, qint64 od, qint64 doBajtu, TCzytnikAvd& czytnik, Postep* postep,
              const std::function<bool()>& dosc, QString* blad) {
    QFile f(sciezka);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(od)) {
        if (blad) *blad = f.errorString();
        return false;
    }
    // A start above 0 loses its first line even when it lies exactly at a line's beginning. That
    // suits szukajCzasuWPliku: a result above 0 is the start of a record older than the time
    // searched for.
    bool wLinii = od > 0;
    qint64 poz = od;
    QByteArray bufor;
    // dosc is asked only between chunks, so a callback that has enough must turn away the rest of
    // the chunk itself.
    while (poz < doBajtu && !dosc()) {
        // Cancelling is no error: the result is true, *blad stays as it was, and what was read so
        // far remains with the caller.
        if (postep && postep->anuluj.load(std::memory_order_relaxed)) return true;
        // At most 1 MiB at a time and never past doBajtu, since in wczytajHistorie later bytes
        // belong to records that also come live.
        bufor = f.read(std::min<qint64>(1 << 20, doBajtu - poz));
        if (bufor.isEmpty()) break;
        poz += bufor.size();
        std::string_view kawalek(bufor.constData(), static_cast<std::size_t>(bufor.size()));
        if (wLinii) {
            const auto nl = kawalek.find('\n');
            // The line begun before od goes on past this chunk; keep dropping until its end is
            // found.
            if (nl == std::string_view::npos) continue;
            kawalek.remove_prefix(nl + 1);
            wLinii = false;
        }
        czytnik.dodaj(kawalek);
        // Thousandths of the stretch read, not of the file: from 1000 to 5000, standing at 3000
        // gives 500.
        if (postep && doBajtu > od) postep->promile = static_cast<int>((poz - od) * 1000 / (doBajtu - od));
    }
    czytnik.zakoncz();
    return true;
}

// A float as its shortest text reads back: -29.89f goes out as -29.89, not -29.889999389648438.
double naJson(float v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v);
    // Stays the result should the text not read back.
    double d = v;
    std::from_chars(b, r.ptr, d);
    return d;
}

}  // namespace

qint64 szukajCzasuWPliku(const QString& sciezka, qint64 rozmiar, const CzasRekordu& od) {
    QFile f(sciezka);
    // 0 means "read from the start"; the caller's own opening of the file then reports the error.
    if (!f.open(QIODevice::ReadOnly)) return 0;
    qint64 lo = 0, hi = rozmiar;
    // Every record before lo is older than od; the first one at od or later lies before hi.
    while (hi - lo > 4 * static_cast<qint64>(maxDlugoscLiniiAvd)) {
        // With lo 0 and hi 1000000 the middle is 500000. If the first record after it begins at
        // 500037 and is older than od, lo becomes 500037; otherwise hi becomes 500000.
        const qint64 srodek = lo + (hi - lo) / 2;
        const auto r = pierwszyRekord(f, srodek, hi);
        // No record found counts like a late one: lo stays, so the start can come out too early
        // but does not pass a wanted record.
        if (!r || !wczesniej(r->czas, od))
            hi = srodek;
        else
            lo = r->poczatek;
    }
    // The search ends with a window of four longest lines, so some older records may follow lo.
    // Both callers test the time of each record again.
    return lo;
}

Historia wczytajHistorie(const QString& sciezka, qint64 doBajtu, Czas od, Postep& postep) {
    Historia h;
    h.magazyn = std::make_unique<TMagazynSerii>(true);
    // No file is an empty history, not a failure; historiaWczytana takes it like any other.
    if (!QFile::exists(sciezka)) {
        h.ok = true;
        return h;
    }
    // An hour before: the hour that comes twice in autumn lies out of order in local time.
    qint64 start = szukajCzasuWPliku(sciezka, doBajtu, lokalny(od - std::chrono::hours(1)));
    // Caps the read at the newest maxBajtowHistorii: with 3 GiB in the file the start is at least
    // 2 GiB. For a file below the cap the difference is negative and changes nothing.
    start = std::max(start, doBajtu - maxBajtowHistorii);
    TCzasPliku czas;
    TCzytnikAvd czytnik([&](const WidokRekordu& w) {
        // Converted before the test on od, so that czas sees every record in file order, also
        // those of the extra hour that are dropped next.
        const Czas t = czas.czas(w.czas);
        if (t < od) return;
        h.magazyn->dodaj(w, t);
        ++h.rekordy;
        // A record without a system counts and goes to the store, but there is no logger whose
        // last record it could be.
        if (w.system.empty()) return;
        auto it = h.ostatnie.find(w.system);
        if (it == h.ostatnie.end()) {
            // Bounded by the same number as the store. Systems already in the map go on being
            // updated; only new ones are refused.
            if (h.ostatnie.size() >= TMagazynSerii::maxSystemow) return;
            it = h.ostatnie.emplace(std::string(w.system), OstatniRekord{}).first;
        }
        odtworz(w, it->second.linia);
        it->second.czas = t;
    });
    h.ok = czytajOd(sciezka, start, doBajtu, czytnik, &postep, [] { return false; }, &h.blad);
    return h;
}

bool linieZakresu(const QString& sciezka, std::string_view system, const std::string& od, const std::string& do_,
                  std::size_t limitBajtow, std::vector<std::string>& linie, QString* blad, Postep* postep) {
    // Both ends must have the exact form of a record's time, because the lines are later chosen by
    // comparing texts.
    const auto odC = czasZTekstu(od);
    const auto doC = czasZTekstu(do_);
    if (!odC || !doC) {
        if (blad) *blad = QStringLiteral("zły czas zakresu");
        return false;
    }
    const QFileInfo plik(sciezka);
    // No file means no records in the range: success, with linie untouched.
    if (!plik.exists()) return true;
    // When the clock goes back in autumn, a record of 02:10 can follow one of 02:50. A search for
    // 02:30 itself could land on that later 02:10 and skip the 02:50 before it, hence the hour
    // taken off.
    const qint64 start = szukajCzasuWPliku(sciezka, plik.size(), lokalny(czasLokalny(*odC) - std::chrono::hours(1)));
    // Past the range by more than the repeated autumn hour: nothing further can be in it.
    const std::string koniec = tekstCzasu(lokalny(czasLokalny(*doC) + std::chrono::hours(2)));
    std::size_t bajty = 0;
    bool zaDuzo = false, poZakresie = false;
    TCzytnikAvd czytnik([&](const WidokRekordu& w) {
        // The rest of the chunk still arrives after a flag is set; it is dropped here until
        // czytajOd asks dosc.
        if (zaDuzo || poZakresie) return;
        if (w.czasTekst > koniec) {
            poZakresie = true;
            return;
        }
        // Both ends belong to the range. Comparing local texts, not instants, takes in both passes
        // of the repeated hour.
        if (w.system != system || w.czasTekst < od || w.czasTekst > do_) return;
        linie.emplace_back();
        odtworz(w, linie.back());
        // The string object counts beside its text, so many short lines cannot slip under the
        // limit: with a 32-byte std::string, a line of 100 characters counts as 132.
        bajty += linie.back().size() + sizeof(std::string);
        if (bajty > limitBajtow) zaDuzo = true;
    });
    if (!czytajOd(sciezka, start, plik.size(), czytnik, postep, [&] { return zaDuzo || poZakresie; }, blad)) return false;
    // All or nothing: a list cut at the limit would look like the whole range. The message shows
    // the limit in MiB, 52428800 as 50.
    if (zaDuzo) {
        linie.clear();
        if (blad) *blad = QStringLiteral("zakres ma więcej niż %1 MB rekordów; wybierz krótszy").arg(limitBajtow >> 20);
        return false;
    }
    return true;
}

// ---- the page's data ----

TDaneWww::TDaneWww(const TRdzen& rdzen) : rdzen_(rdzen), magazyn_(std::make_unique<TMagazynSerii>(true)) {}

void TDaneWww::rekord(std::string_view linia, Czas czas) {
    // Stored now, the record would be lost when historiaWczytana replaces the store, so only its
    // line and time are kept.
    if (czekaNaHistorie_) {
        // When the queue is full the newest records are dropped, not the oldest: what is kept
        // joins the end of the history without a gap.
        if (wTrakcie_.size() < maxOczekujacych)
            wTrakcie_.push_back(OstatniRekord{std::string(linia), czas});
        else
            ++pominieteWTrakcie_;
        return;
    }
    thread_local WidokRekordu w;
    // A line that does not parse leaves no trace, not even as the last record.
    if (!czytajRekord(linia, w)) return;
    magazyn_->dodaj(w, czas);
    if (w.system.empty()) return;
    auto it = ostatnie_.find(w.system);
    if (it == ostatnie_.end()) {
        if (ostatnie_.size() >= TMagazynSerii::maxSystemow) return;
        it = ostatnie_.emplace(std::string(w.system), OstatniRekord{}).first;
    }
    it->second.linia.assign(linia);
    it->second.czas = czas;
    // From now on przeglad no longer lists this logger among those known only from the file.
    zNaZywo_.insert(it->first);
}

void TDaneWww::historiaWczytana(Historia&& h) {
    // Must come before the replay below, or rekord would put each record back into the queue.
    czekaNaHistorie_ = false;
    // After a failed read the old store and last records stay; the queue is replayed in either
    // case.
    if (h.ok && h.magazyn) {
        magazyn_ = std::move(h.magazyn);
        ostatnie_ = std::move(h.ostatnie);
        // The last records are now the file's. The replay enters again the systems that sent in
        // the meantime.
        zNaZywo_.clear();
    }
    std::deque<OstatniRekord> wTrakcie;
    wTrakcie.swap(wTrakcie_);
    for (const OstatniRekord& r : wTrakcie) rekord(r.linia, r.czas);
}

// Zero for a system without a health row, the same value that przeglad shows as "bezTerminu".
std::chrono::milliseconds TDaneWww::okres(std::string_view system, Czas teraz) const {
    for (const WierszZdrowia& w : rdzen_.zdrowie(teraz))
        if (w.system == system) return w.okres;
    return std::chrono::milliseconds(0);
}

QJsonArray TDaneWww::przeglad(Czas teraz) const {
    QJsonArray wiersze;
    std::set<std::string, std::less<>> rdzenia;
    for (const WierszZdrowia& w : rdzen_.zdrowie(teraz)) {
        rdzenia.insert(w.system);
        QJsonObject o;
        o[QStringLiteral("system")] = tekstWww(w.system);
        o[QStringLiteral("lacze")] = w.wifi ? QStringLiteral("WIFI") : QStringLiteral("USB");
        // null, not 0, which would be a real instant in 1970.
        o[QStringLiteral("ostatnia")] = w.maRamke ? QJsonValue(msOdEpoki(w.ostatnia)) : QJsonValue();
        o[QStringLiteral("ostatniaTekst")] = w.maRamke ? QString::fromLatin1(dataCzas(w.ostatnia).data(), 19) : QString();
        o[QStringLiteral("temu")] = static_cast<qint64>(w.temu.count());
        o[QStringLiteral("okres")] = static_cast<qint64>(w.okres.count());
        // The order decides: without a frame it is "czeka" whatever the other fields say, and
        // overdue goes before the question of the period. A frame, not overdue, with period 0
        // gives "bezTerminu".
        o[QStringLiteral("stan")] = !w.maRamke                ? QStringLiteral("czeka")
                                    : w.zalegly               ? QStringLiteral("zalegly")
                                    : w.okres.count() == 0    ? QStringLiteral("bezTerminu")
                                                              : QStringLiteral("ok");
        o[QStringLiteral("bateria")] = tekstWww(w.bateria);
        o[QStringLiteral("temperatura")] = tekstWww(w.temperatura);
        // The logger's levels that last, and the highest of them (the row's colour).
        QJsonArray alarmy;
        // std::max below needs PoziomAlarmu to rank from brak through ostrzezenie to alarm.
        PoziomAlarmu najwyzszy = PoziomAlarmu::brak;
        for (const ZdarzenieAlarmu& z : rdzen_.aktywneAlarmy(tekstWww(w.system))) {
            najwyzszy = std::max(najwyzszy, z.poziom);
            alarmy.append(z.strona == StronaAlarmu::cisza
                              ? QStringLiteral("logger milczy")
                              : tekstWww(z.etykieta) + QStringLiteral(": ") +
                                    QString::fromStdString(nazwaPoziomuStrony(z.poziom, z.strona)));
        }
        o[QStringLiteral("alarmy")] = alarmy;
        o[QStringLiteral("poziomAlarmu")] = najwyzszy == PoziomAlarmu::alarm         ? QStringLiteral("alarm")
                                            : najwyzszy == PoziomAlarmu::ostrzezenie ? QStringLiteral("ostrzezenie")
                                                                                     : QString();
        wiersze.append(o);
    }
    // Loggers of the file's last week that have not sent since the start.
    for (const auto& [system, r] : ostatnie_) {
        // rdzenia holds the loggers that already have a row above; without this test they would
        // appear twice.
        if (rdzenia.count(system) || zNaZywo_.count(system)) continue;
        WidokRekordu w;
        QJsonObject o;
        o[QStringLiteral("system")] = tekstWww(system);
        o[QStringLiteral("lacze")] = QString();
        o[QStringLiteral("ostatnia")] = msOdEpoki(r.czas);
        o[QStringLiteral("ostatniaTekst")] = czytajRekord(r.linia, w) ? QString::fromLatin1(w.czasTekst.data(), 19) : QString();
        o[QStringLiteral("temu")] = static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(teraz - r.czas).count());
        o[QStringLiteral("okres")] = 0;
        o[QStringLiteral("stan")] = QStringLiteral("czeka");
        o[QStringLiteral("bateria")] = QString();
        o[QStringLiteral("temperatura")] = QString();
        o[QStringLiteral("alarmy")] = QJsonArray();
        wiersze.append(o);
    }
    return wiersze;
}

std::optional<QJsonObject> TDaneWww::logger(std::string_view system) const {
    const auto it = ostatnie_.find(system);
    if (it == ostatnie_.end()) return std::nullopt;
    WidokRekordu w;
    QJsonArray kanaly;
    const TabelaKanalow* wlasne = rdzen_.model().kanalyWlasneSystemu(system);
    const TabelaKanalow& tabela = wlasne != nullptr ? *wlasne : rdzen_.model().kanaly;
    // A line that does not parse leaves the channels empty; the time and the alarms still go out.
    if (czytajRekord(it->second.linia, w)) {
        std::set<std::string_view> byly;
        for (const ParaRekordu& p : w.pary) {
            // A label that comes twice in a record: its first value counts, as on the chart.
            if (!byly.insert(p.etykieta).second) continue;
            QJsonObject k;
            k[QStringLiteral("etykieta")] = tekstWww(p.etykieta);
            k[QStringLiteral("wartosc")] = tekstWww(p.wartosc);
            // The unit and sensor file from the set the logger's frames are converted with.
            const std::string jednostka = rdzen_.jednostka(system, p.etykieta);
            k[QStringLiteral("jednostka")] = QString::fromStdString(jednostka);
            QString czujnik;
            // The first row with the label gives the sensor. A label found in no row keeps an
            // empty sensor, but its value and unit are still shown.
            for (const TPomiar& kanal : tabela)
                if (!kanal.etykieta.empty() && kanal.etykieta == p.etykieta) {
                    czujnik = tekstWww(kanal.plikCzujnika);
                    break;
                }
            k[QStringLiteral("czujnik")] = czujnik;
            kanaly.append(k);
        }
    }
    QJsonObject o;
    o[QStringLiteral("system")] = tekstWww(system);
    o[QStringLiteral("czas")] = msOdEpoki(it->second.czas);
    // The size test guards the fixed length of 19 read from data(), also when the line above did
    // not parse.
    o[QStringLiteral("czasTekst")] = w.czasTekst.size() == 19 ? QString::fromLatin1(w.czasTekst.data(), 19) : QString();
    o[QStringLiteral("kanaly")] = kanaly;
    // The logger's levels that last, then its recent changes, newest first.
    QJsonArray alarmy;
    // The level is a parameter of its own, because a lasting alarm is shown at z.poziom and a past
    // change at poziomZmiany().
    const auto wiersz = [&](const ZdarzenieAlarmu& z, PoziomAlarmu poziom, const QString& stan) {
        const bool cisza = z.strona == StronaAlarmu::cisza;
        QJsonObject a;
        a[QStringLiteral("czasTekst")] = QString::fromLatin1(dataCzas(z.czas).data(), 19);
        a[QStringLiteral("kanal")] = cisza ? QStringLiteral("-") : tekstWww(z.etykieta);
        a[QStringLiteral("poziom")] = QString::fromStdString(nazwaPoziomuStrony(poziom, z.strona));
        a[QStringLiteral("wartosc")] = QString::fromStdString(tekstWartosci(z));
        a[QStringLiteral("stan")] = stan;
        a[QStringLiteral("klasa")] = poziom == PoziomAlarmu::alarm ? QStringLiteral("alarm") : QStringLiteral("ostrzezenie");
        alarmy.append(a);
    };
    for (const ZdarzenieAlarmu& z : rdzen_.aktywneAlarmy(tekstWww(system)))
        wiersz(z, z.poziom, z.strona == StronaAlarmu::cisza ? QStringLiteral("trwa: logger milczy") : QStringLiteral("trwa"));
    const std::vector<ZdarzenieAlarmu> ostatnie = rdzen_.ostatnieAlarmy();
    for (auto z = ostatnie.rbegin(); z != ostatnie.rend(); ++z) {
        if (z->system != system) continue;
        const bool cisza = z->strona == StronaAlarmu::cisza;
        wiersz(*z, z->poziomZmiany(),
               z->wejscie() ? (cisza ? QStringLiteral("logger milczy") : QStringLiteral("wejście"))
                            : (cisza ? QStringLiteral("logger znów nadaje") : QStringLiteral("koniec")));
    }
    o[QStringLiteral("alarmy")] = alarmy;
    return o;
}

std::optional<QJsonObject> TDaneWww::wykres(std::string_view system, std::chrono::seconds okno, int kolumny,
                                            Czas teraz) const {
    const SystemSerii* s = magazyn_->system(system);
    // A logger with a last record but no series gets an empty "serie", not nullopt.
    if (!s && !ostatnie_.count(system)) return std::nullopt;
    // Whole seconds, the unit of the series' x. At 1000.7 s with a window of 600 s, do_ is 1000
    // and od 400, sent below as 1000000 and 400000 ms.
    const double do_ = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(teraz.time_since_epoch()).count());
    const double od = do_ - static_cast<double>(okno.count());
    const double okresS = static_cast<double>(okres(system, teraz).count()) / 1000.0;
    QJsonArray serie;
    QList<QPointF> punkty;
    if (s) {
        for (const auto& e : s->serie) {
            punkty.clear();
            e->seria.decymuj(od, do_, kolumny, punkty, okresS);
            QJsonArray t, v;
            for (const QPointF& p : punkty) {
                // A break puts null in both arrays, so that t and v keep the same length and one
                // index serves both.
                if (jestPrzerwa(p)) {
                    t.append(QJsonValue());
                    v.append(QJsonValue());
                } else {
                    // Seconds here, while "od" and "do" of the same answer are milliseconds.
                    t.append(static_cast<qint64>(p.x()));
                    v.append(naJson(static_cast<float>(p.y())));
                }
            }
            QJsonObject o;
            o[QStringLiteral("etykieta")] = tekstWww(e->etykieta);
            o[QStringLiteral("t")] = t;
            o[QStringLiteral("v")] = v;
            serie.append(o);
        }
    }
    QJsonObject o;
    o[QStringLiteral("system")] = tekstWww(system);
    o[QStringLiteral("od")] = static_cast<qint64>(od * 1000);
    o[QStringLiteral("do")] = static_cast<qint64>(do_ * 1000);
    o[QStringLiteral("serie")] = serie;
    return o;
}

}  // namespace qd72
