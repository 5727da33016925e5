// The hub's store: every site's records in one database, once each.
//
// Tables (the same in SQLite and PostgreSQL; times are ms since 1970, UTC):
//   miejsca(id, nazwa)                                  sites
//   rejestratory(id, miejsce, klient, najwyzszy, ciagle_do, stan, komunikaty, ...)
//        a site's recorders by client id: the highest seq stored, and the seq through which
//        every record is stored or known as a gap
//   systemy(id, miejsce, nazwa, stan, alarm, ...)       loggers, with their retained status and alarm levels
//   rekordy(rejestrator, seq, czas, przesuniecie, system, wartosci, jednostki, bateria,
//           temperatura, blad, odebrano)               key (rejestrator, seq); index (system, czas)
//        PostgreSQL: partitioned by czas, a partition per UTC day
//   rekordy_odlegle(... the same, powod)                records more than a day ahead or older than --keep
//   luki(rejestrator, od_seq, do_seq, powod, zrodlo, czas)   seqs that will never come
//   godzinowe(system, etykieta, godzina, minimum, srednia, maksimum, liczba)
//   do_przeliczenia(system, godzina, wersja)            hours to (re)compute
//   zdarzenia_alarmow(system, czas, tresc)
//   odrzucone(id, czas, temat, poczatek, powod)         messages not understood, the newest 10,000
//
// A record's values are the JSON object text that the site published, so they read back
// exactly. Readers (the CSV, a fleet page) go through the query functions at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "hub/baza.h"
#include "hub/wiadomosc.h"

namespace qd72::hub {

inline constexpr std::int64_t msGodziny = 3600000;
inline constexpr std::int64_t msDnia = 86400000;
inline constexpr std::size_t najwiecejOdrzuconych = 10000;

// One message of a batch, read.
struct Wpis {
    enum class Rodzaj { rekord, luka, stanRejestratora, komunikaty, stanSystemu, alarm, zdarzenieAlarmu, odrzut };
    Rodzaj rodzaj = Rodzaj::odrzut;
    std::string miejsce;
    std::string klient;  // the recorder of a record, a gap, a status or messages
    std::string system;  // of a status or an alarm
    RekordHub rekord;
    std::uint64_t od = 0, do_ = 0;  // a gap
    std::string powod;              // a gap's reason; why a message was refused
    std::string zrodlo;             // a gap: "ogloszona" (announced) or "powtorka" (the answer to a replay)
    std::string tresc;              // a status, messages, alarm JSON; a refused message's first bytes
    std::string temat;
    std::int64_t odebrano = 0;      // ms
};

// What became of each record of a batch.
enum class Los {
    nowy,        // stored
    odlegly,     // stored among the records far from now
    powtorzony,  // stored before, the same: nothing changed
    inny,        // its seq was stored before with another time or values: refused
};

struct Rejestrator {
    std::int64_t id = 0;
    std::string miejsce, klient;
    std::uint64_t najwyzszy = 0, ciagleDo = 0;
    std::string stan;
};

struct RekordOdczytany {
    std::string system;
    std::uint64_t seq = 0;
    std::int64_t czasMs = 0;
    int przesuniecieS = 0;
    std::string wartosci, jednostki, bateria, temperatura, blad;
    bool odlegly = false;
    std::int64_t odebrano = 0;  // when the hub that stored it received it
};

struct PunktKanalu {
    std::int64_t czasMs = 0;
    int przesuniecieS = 0;
    std::string wartosc;  // as published; empty for null
};

class TMagazyn {
public:
    struct Ustawienia {
        std::int64_t trzymajMs = 0;           // --keep; 0: for ever
        std::int64_t trzymajGodzinoweMs = 0;  // --keep-hourly; 0: for ever
    };

    TMagazyn(std::unique_ptr<TBaza> baza, Ustawienia u);
    TBaza& baza() { return *baza_; }

    // Opens the database and makes the tables that are missing.
    bool otworz(BladBazy& b);

    // One batch in one transaction. los gets one entry per record of wpisy, in order.
    // ciagleDo: recorders (by site and client) whose every seq through the value is stored.
    // Nothing of the batch stays when it fails.
    bool zapisz(const std::vector<Wpis>& wpisy, std::int64_t teraz, std::vector<Los>& los,
                const std::map<std::pair<std::string, std::string>, std::uint64_t>& ciagleDo, BladBazy& b);

    // --- what the hub needs to find what is missing ---
    bool rejestratory(std::vector<Rejestrator>& wynik, BladBazy& b);
    // The seqs in [od, do_] that are stored, or covered by a gap, as ranges in order.
    bool pokryte(const std::string& miejsce, const std::string& klient, std::uint64_t od, std::uint64_t do_,
                 std::vector<std::pair<std::uint64_t, std::uint64_t>>& zakresy, BladBazy& b);

    // --- upkeep, each in transactions of its own ---
    // Hours whose hour closed at least 10 minutes ago and that were marked: minimum, mean
    // and maximum of each channel computed (again). Returns how many hours.
    bool przeliczGodziny(std::int64_t teraz, int najwiecej, int& policzone, BladBazy& b);
    // Records older than --keep, hourly rows older than --keep-hourly.
    bool retencja(std::int64_t teraz, std::int64_t& usuniete, BladBazy& b);

    // --- reading: the CSV, and the fleet page ---
    bool miejsca(std::vector<std::string>& wynik, BladBazy& b);
    bool systemy(const std::string& miejsce, std::vector<std::string>& wynik, BladBazy& b);
    // A system's records with czas in [odMs, doMs], in time order (the far ones too, marked).
    bool rekordyZakresu(const std::string& miejsce, const std::string& system, std::int64_t odMs, std::int64_t doMs,
                        const std::function<void(const RekordOdczytany&)>& naRekord, BladBazy& b);
    // One channel of one system over [odMs, doMs].
    bool historiaKanalu(const std::string& miejsce, const std::string& system, const std::string& etykieta,
                        std::int64_t odMs, std::int64_t doMs, std::vector<PunktKanalu>& wynik, BladBazy& b);
    // Each system's newest record at a site.
    bool najnowsze(const std::string& miejsce, std::vector<RekordOdczytany>& wynik, BladBazy& b);

private:
    struct Id {
        std::unordered_map<std::string, std::int64_t> miejsca;
        std::map<std::pair<std::int64_t, std::string>, std::int64_t> rejestratory, systemy;
        std::set<std::int64_t> partycje;  // PostgreSQL: days (UTC) with a partition
        void scal(const Id& nowe);
    };
    bool schemat(BladBazy& b);
    bool idMiejsca(const std::string& nazwa, std::int64_t& id, BladBazy& b);
    bool idRejestratora(std::int64_t miejsce, const std::string& klient, std::int64_t& id, BladBazy& b);
    bool idSystemu(std::int64_t miejsce, const std::string& nazwa, std::int64_t& id, BladBazy& b);
    bool znajdzId(const std::string& miejsce, const std::string& system, std::int64_t& id, bool& jest, BladBazy& b);
    bool partycja(std::int64_t dzien, BladBazy& b);
    bool zapiszRekordy(const std::vector<Wpis>& wpisy, std::int64_t teraz, std::vector<Los>& los, BladBazy& b);
    bool wstaw(const std::vector<const Wpis*>& rekordy, const std::vector<std::int64_t>& rej,
               const std::vector<std::int64_t>& sys, const std::vector<bool>& odlegle, std::int64_t teraz,
               std::vector<bool>& wstawione, BladBazy& b);
    bool odrzuc(const std::string& temat, const std::string& poczatek, const std::string& powod, std::int64_t czas,
                BladBazy& b);
    bool przeliczGodzine(std::int64_t system, std::int64_t godzina, BladBazy& b);
    bool pg() const { return baza_->silnik() == TBaza::Silnik::postgres; }

    std::unique_ptr<TBaza> baza_;
    Ustawienia u_;
    Id id_, noweId_;
    // Hours (system, hour) marked for computing in a committed batch: while such an hour is
    // not yet due, its mark is surely still there and need not be set again.
    std::set<std::pair<std::int64_t, std::int64_t>> oznaczone_, noweOznaczone_;
};

// A record as readers compare it: the same seq stored twice must be this same.
bool takiSam(const RekordHub& a, const RekordOdczytany& b);

}  // namespace qd72::hub
