// What the web page shows, kept beside the core: the series of every logger (a week of the
// measurement file at start, then every record as it comes), the last record of each
// logger, and the page's JSON built from them and from the core's health rows.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chart/czytnik_avd.h"
#include "chart/magazyn.h"
#include "logger/model.h"

namespace qd72 {

class TRdzen;

// ---- the measurement file, read by time ----

// Where in a file (records in time order) the records of local time od and later begin:
// an offset at or before the first of them (at most a line before), found by bisection, so
// that a file of years is not read from its start. Lines that are no records are passed over.
qint64 szukajCzasuWPliku(const QString& sciezka, qint64 rozmiar, const CzasRekordu& od);

// The newest record line of every system, as it came.
struct OstatniRekord {
    std::string linia;
    Czas czas{};
};
using OstatnieRekordy = std::map<std::string, OstatniRekord, std::less<>>;

// A measurement file's last records, up to the byte doBajtu (what the file held when the
// live records began): those from the instant od on go into a live store. Runs on a worker.
struct Historia {
    std::unique_ptr<TMagazynSerii> magazyn;
    OstatnieRekordy ostatnie;
    std::int64_t rekordy = 0;
    bool ok = false;
    QString blad;
};
// At most this many bytes of the file are read, the newest ones.
inline constexpr qint64 maxBajtowHistorii = qint64(1) << 30;
Historia wczytajHistorie(const QString& sciezka, qint64 doBajtu, Czas od, Postep& postep);

// The record lines of one system whose local time text lies in [od, do_] ("yyyy-mm-dd
// hh:mm:ss"), in file order, at most limitBajtow of them. False with *blad when the file
// cannot be read or the lines go past the limit.
bool linieZakresu(const QString& sciezka, std::string_view system, const std::string& od, const std::string& do_,
                  std::size_t limitBajtow, std::vector<std::string>& linie, QString* blad, Postep* postep = nullptr);

// ---- what the page reads ----

class TDaneWww {
public:
    explicit TDaneWww(const TRdzen& rdzen);

    // A record as the core made it (every frame, at the moment its line was read).
    void rekord(std::string_view linia, Czas czas);
    // The history of the file takes the store's place; the records that came while it was
    // read follow it.
    void historiaWczytana(Historia&& h);
    bool czekaNaHistorie() const { return czekaNaHistorie_; }
    void zacznijHistorie() { czekaNaHistorie_ = true; }

    // One row per logger: the core's health rows (loggers that sent since the start), then
    // the loggers known only from the file's last week, as waiting.
    QJsonArray przeglad(Czas teraz) const;
    // The latest value of each channel, its unit and sensor; the recent alarms. nullopt for
    // a logger the page does not know.
    std::optional<QJsonObject> logger(std::string_view system) const;
    // Every channel of the logger over [teraz - okno, teraz], as min/max per pixel column,
    // a null between points where the line breaks.
    std::optional<QJsonObject> wykres(std::string_view system, std::chrono::seconds okno, int kolumny, Czas teraz) const;

    const TMagazynSerii& magazyn() const { return *magazyn_; }
    // The newest record of a system (nullptr while the history loads or when unknown).
    const OstatniRekord* ostatni(std::string_view system) const {
        const auto it = ostatnie_.find(system);
        return it == ostatnie_.end() ? nullptr : &it->second;
    }
    std::size_t oczekujace() const { return wTrakcie_.size(); }

    // While the history loads, live records wait in memory up to this many.
    static constexpr std::size_t maxOczekujacych = 200000;

private:
    std::chrono::milliseconds okres(std::string_view system, Czas teraz) const;

    const TRdzen& rdzen_;
    std::unique_ptr<TMagazynSerii> magazyn_;
    OstatnieRekordy ostatnie_;
    std::set<std::string, std::less<>> zNaZywo_;  // systems with a record since the start
    bool czekaNaHistorie_ = false;
    std::deque<OstatniRekord> wTrakcie_;  // live records while the history loads
    std::uint64_t pominieteWTrakcie_ = 0;
};

// ---- texts ----

// Bytes of the model and the files (Windows-1250) as the page's UTF-8.
QString tekstWww(std::string_view bajty);
// Milliseconds since the epoch.
qint64 msOdEpoki(Czas t);

}  // namespace qd72
