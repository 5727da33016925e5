// Trigger levels and alarms: the rules of "alarmy.txt" and their evaluation, record by record.
// Plain code (no Qt), shared by the window, qd72rec and its web page.
//
// The file: one rule per line, blank-separated columns, "#" starts a comment:
//   LOGGER  CHANNEL  ALARM_LOW  WARNING_LOW  WARNING_HIGH  ALARM_HIGH  [HYSTERESIS]
// LOGGER is a logger's name or "*" (every logger without a rule of its own for that
// channel); "-" marks a level not used; the hysteresis (default 0) is never negative.
// Levels rise from left to right: ALARM_LOW <= WARNING_LOW < WARNING_HIGH <= ALARM_HIGH.
//
// A side enters a level when the value crosses it (high: value > level; low: value <
// level) and leaves it only once back past the hysteresis (high: value < level - h; low:
// value > level + h): a value sitting on a level does not make a flood of events. The
// alarm outranks the warning. A reading that did not convert changes nothing. A value is
// compared, and printed, as its record shows it (its decimals, wartoscWyswietlana).
#pragma once

#include <cstdint>
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "logger/model.h"

namespace qd72 {

// The rule file of the working folder.
inline constexpr const char* plikAlarmow = "alarmy.txt";

enum class PoziomAlarmu : std::uint8_t { brak = 0, ostrzezenie = 1, alarm = 2 };
// Which side of the channel's range; cisza: the logger went quiet (no channel).
enum class StronaAlarmu : std::uint8_t { nisko, wysoko, cisza };

struct RegulaAlarmu {
    static constexpr double brak = std::numeric_limits<double>::quiet_NaN();
    std::string system;    // bytes as in the model (Windows-1250); "*": every logger
    std::string etykieta;  // the channel's label
    double alarmNisko = brak, ostrzezenieNisko = brak, ostrzezenieWysoko = brak, alarmWysoko = brak;
    double histereza = 0.0;
    int nrLinii = 0;
};

struct BladAlarmow {
    int nrLinii;         // from 1
    std::string tekst;   // the line, trimmed, UTF-8
    std::string powod;   // UTF-8
};

struct ZbiorRegul {
    std::vector<RegulaAlarmu> reguly;
    std::vector<BladAlarmow> bledy;  // lines skipped
};

// The rule file's text, UTF-8 or Windows-1250 line by line (as other hand-written files),
// CR LF or LF. Each bad line is reported with its number and skipped.
ZbiorRegul czytajAlarmy(std::string_view tekst);

// A level entered or left (or, active, a level that lasts: then poprzedni is brak and czas
// is when it was entered).
struct ZdarzenieAlarmu {
    Czas czas{};
    std::string system;    // bytes as in the model (Windows-1250)
    std::string etykieta;  // empty for the logger itself (cisza)
    StronaAlarmu strona = StronaAlarmu::wysoko;
    PoziomAlarmu poziom = PoziomAlarmu::brak;     // the level now
    PoziomAlarmu poprzedni = PoziomAlarmu::brak;  // the level before
    float wartosc = std::numeric_limits<float>::quiet_NaN();  // the value that crossed; NaN for cisza
    std::int32_t przecinek = 0;  // its decimals in the record (TPomiar::przecinek)
    double prog = RegulaAlarmu::brak;  // the level entered or left; NaN for cisza

    bool wejscie() const { return poziom > poprzedni; }
    // The level this event is about: the one entered, or the one left.
    PoziomAlarmu poziomZmiany() const { return wejscie() ? poziom : poprzedni; }
};

// The rules' state for every logger and channel.
class TAlarmy {
public:
    explicit TAlarmy(std::vector<RegulaAlarmu> reguly);
    ~TAlarmy();
    TAlarmy(const TAlarmy&) = delete;
    TAlarmy& operator=(const TAlarmy&) = delete;

    // One converted channel record of a frame.
    struct Wartosc {
        std::string_view etykieta;
        float wartosc;
        bool poprawny;
        std::int32_t przecinek;  // the decimals its record shows
    };
    // A record of system: the channels its frame filled, in frame order. What changed is
    // appended to zdarzenia.
    void ocen(std::string_view system, const Wartosc* wartosci, std::size_t n, Czas czas,
              std::vector<ZdarzenieAlarmu>& zdarzenia);
    // The logger went quiet (milczy) or is back.
    void cisza(std::string_view system, bool milczy, Czas czas, std::vector<ZdarzenieAlarmu>& zdarzenia);

    // The levels that last, of one system (empty: of all), in system, channel order.
    std::vector<ZdarzenieAlarmu> aktywne(std::string_view system = {}) const;
    // The level a channel is at now (the higher of its two sides).
    PoziomAlarmu poziom(std::string_view system, std::string_view etykieta) const;

    // Loggers followed at most; the names of more (a flood of made-up names) are not kept.
    // 1,000 unless the owner, who knows how many loggers may register, says more.
    static constexpr std::size_t maxSystemow = 1000;
    void ustawLimitSystemow(std::size_t limit) { limitSystemow_ = std::max(limit, maxSystemow); }

private:
    struct Stan;
    struct System;
    System* system(std::string_view nazwa);
    const System* system(std::string_view nazwa) const;
    int stanKanalu(System& s, std::string_view etykieta);

    std::vector<RegulaAlarmu> reguly_;
    std::vector<std::unique_ptr<System>> systemy_;                // in the order they came
    std::map<std::string, System*, std::less<>> indeks_;         // by name: a record finds its own
    System* ostatni_ = nullptr;  // the system of the last record: records come in runs
    std::size_t limitSystemow_ = maxSystemow;
};

// "ostrzeżenie", "alarm", "" for brak.
std::string_view nazwaPoziomu(PoziomAlarmu p);
// A level with its side, as lists show it (UTF-8): "ostrzeżenie górne", "alarm dolny";
// "alarm" for a quiet logger, "" for brak.
std::string nazwaPoziomuStrony(PoziomAlarmu p, StronaAlarmu s);
// The value of an event as its record shows it ("110.9100"); empty for a quiet logger.
std::string tekstWartosci(const ZdarzenieAlarmu& z);
// What the logs say of an event (UTF-8), e.g.
//   "QD72L4N7608 L1: alarm górny (próg 35), wartość 35.5"
//   "QD72L4N7608 L1: koniec alarmu górnego (próg 35), wartość 32; trwa ostrzeżenie"
//   "QD72L4N7608: alarm, logger milczy"
std::string tekstZdarzenia(const ZdarzenieAlarmu& z);

// The event as JSON (UTF-8):
//   {"time": "2026-12-15T09:30:00+01:00", "system": "QD72L4N7608", "channel": "L1",
//    "side": "high", "level": "alarm", "state": "entered", "now": "alarm", "value": 35.5,
//    "threshold": 35}
// side "low", "high" or "quiet" (channel null); state "entered" or "left"; now "none",
// "warning" or "alarm"; value and threshold null for a quiet logger.
std::string jsonZdarzeniaAlarmu(const ZdarzenieAlarmu& z);
// A system's levels that last:
//   {"system": "QD72L4N7608", "time": "...", "active": [{"channel": "L1", "side": "high",
//    "level": "alarm", "since": "...", "value": 35.5, "threshold": 35}, ...]}
std::string jsonAktywnychAlarmow(std::string_view system, Czas czas, const std::vector<ZdarzenieAlarmu>& aktywne);

}  // namespace qd72
