// The series of every system and label that record lines brought: the live store (older
// points thinned, extremes kept) and a measurement file's history (every point).
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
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

// The local times of a measurement file's records as instants. When summer time ends an
// hour of local times comes twice; the file is in the order its records were made, so of
// the two instants a record's time can mean, the earlier one counts unless it lies before
// the previous record's: then the later one (the second time round). The conversion is
// cached per hour: files hold millions of records, and the zone's rules change on the hour.
class TCzasPliku {
public:
    Czas czas(const CzasRekordu& c);

private:
    int rok_ = -1, miesiac_ = 0, dzien_ = 0, godzina_ = 0;
    std::int64_t poczatek_[2] = {0, 0};  // the hour's start, once or twice (seconds)
    int ilePoczatkow_ = 0;
    std::int64_t poprzedni_ = std::numeric_limits<std::int64_t>::min();
};

struct SeriaEtykiety {
    std::string etykieta;  // bytes as in the record
    TSeria seria;
    std::uint64_t rekord = 0;  // the last record that carried the label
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

    // The values of a record that are numbers, at the record's instant (the live chart:
    // when its line was read; a file: its local time, see TCzasPliku). A system appears
    // with its first value; values that are no numbers ("NAN", junk) are not plotted;
    // where a label repeats within the record its first value counts, as in the CSV.
    void dodaj(const WidokRekordu& w, Czas czas);
    // The same from a record line; false when the line is not one.
    bool dodajLinie(std::string_view linia, Czas czas);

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
    // Values taken (a live store counts those it has thinned away too).
    std::uint64_t wartosci() const { return wartosci_; }

    static constexpr std::size_t maxSystemow = 256;
    static constexpr std::size_t maxEtykiet = 128;  // per system

private:
    SystemSerii* znajdzSystem(std::string_view nazwa);
    SeriaEtykiety* seria(SystemSerii& s, std::size_t para, std::string_view etykieta, bool utworz);

    bool zywy_;
    ParametryDecymacji parametry_;
    std::vector<std::unique_ptr<SystemSerii>> systemy_;
    SystemSerii* ostatni_ = nullptr;
    double czesc_ = 0.0;
    std::int64_t pominiete_ = 0;
    std::uint64_t wartosci_ = 0;
    std::uint64_t rekordy_ = 0;
    std::vector<std::string_view> bezSerii_;  // labels of this record without a series, first value none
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
