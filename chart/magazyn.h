// The series of every system and label that record lines brought: the live store (older
// points thinned, extremes kept) and a measurement file's history (every point).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chart/seria.h"
#include "recording/rekord.h"

namespace qd72 {

// 1 to 12 for the labels "L1" to "L12" (written so, no leading zero), else 0. Those come
// first, in their order; other labels follow in the order they first appeared.
int numerEtykiety(std::string_view etykieta) noexcept;

// Where a new label goes among the labels so far (ordered as above).
std::size_t miejsceEtykiety(const std::vector<std::string_view>& dotad, std::string_view nowa);

// Record times as seconds since the epoch. The local-time conversion is cached per hour:
// files hold a million records, and the rules of the zone only change on the hour.
class TCzasRekordow {
public:
    // False when the time lies outside what a series holds (1970 to 2106).
    bool sekundy(const CzasRekordu& c, std::uint32_t& wynik);

private:
    int rok_ = -1, miesiac_ = 0, dzien_ = 0, godzina_ = 0;
    std::int64_t poczatekGodziny_ = 0;
};

struct SeriaEtykiety {
    std::string etykieta;  // bytes as in the record
    TSeria seria;
};

struct SystemSerii {
    std::string nazwa;  // bytes as in the record (Windows-1250)
    std::vector<std::unique_ptr<SeriaEtykiety>> serie;  // label order, see numerEtykiety
    std::vector<std::size_t> podpowiedzi;  // per pair of the last record: its series
    // Newest and oldest point of any series; 0 while there is none.
    std::uint32_t najstarszy = 0, najnowszy = 0;
};

class TMagazynSerii {
public:
    // Live: older points thinned (see ParametryDecymacji). History: every point kept.
    explicit TMagazynSerii(bool zywy, ParametryDecymacji parametry = {});
    TMagazynSerii(const TMagazynSerii&) = delete;
    TMagazynSerii& operator=(const TMagazynSerii&) = delete;

    // The values of a record that are numbers, at the record's time. A system appears with
    // its first value; values that are no numbers ("NAN", junk) are not plotted.
    void dodaj(const WidokRekordu& w);
    // The same from a record line; false when the line is not one.
    bool dodajLinie(std::string_view linia);

    // The part of the history read so far (0 to 1): a series that runs out of room grows
    // to what it will hold at the end, not to twice its size.
    void czescWczytana(double czesc) { czesc_ = czesc; }
    // Every series: history complete.
    void zamroz();

    const std::vector<std::unique_ptr<SystemSerii>>& systemy() const { return systemy_; }
    const SystemSerii* system(std::string_view nazwa) const;
    std::size_t bajty() const;
    // Values and systems left out for the limits below.
    std::int64_t pominieteWartosci() const { return pominiete_; }

    static constexpr std::size_t maxSystemow = 256;
    static constexpr std::size_t maxEtykiet = 128;  // per system

private:
    SystemSerii* znajdzSystem(std::string_view nazwa);
    TSeria* seria(SystemSerii& s, std::size_t para, std::string_view etykieta);

    bool zywy_;
    ParametryDecymacji parametry_;
    std::vector<std::unique_ptr<SystemSerii>> systemy_;
    SystemSerii* ostatni_ = nullptr;
    TCzasRekordow czas_;
    double czesc_ = 0.0;
    std::int64_t pominiete_ = 0;
};

// The newest record lines as they came, up to a byte limit: the live chart's records for
// the CSV export (the store itself keeps values, not their texts).
class TOstatnieLinie {
public:
    explicit TOstatnieLinie(std::size_t limitBajtow) : limit_(limitBajtow) {}
    void dodaj(std::string_view linia);
    std::vector<std::string> kopia() const { return {linie_.begin(), linie_.end()}; }
    std::size_t ile() const { return linie_.size(); }
    std::size_t bajty() const { return bajty_; }

private:
    static std::size_t koszt(const std::string& s) { return s.capacity() + sizeof(std::string); }
    std::deque<std::string> linie_;
    std::size_t bajty_ = 0;
    std::size_t limit_;
};

}  // namespace qd72
