// One connection to the hub's database: SQLite (a file, the default) or PostgreSQL 15.
// Plain C APIs (libsqlite3, libpq) behind one small interface: statements with $1..$n
// parameters, rows handed to a callback, and errors sorted into those that waiting cures
// (the server is down or restarting, the disk is full, a lock) and those of the statement.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qd72::hub {

struct Parametr {
    enum class Rodzaj { nic, liczba, tekst };
    Rodzaj rodzaj = Rodzaj::nic;
    std::int64_t liczba = 0;
    std::string_view tekst;

    Parametr() = default;
    Parametr(std::int64_t n) : rodzaj(Rodzaj::liczba), liczba(n) {}  // NOLINT: reads as a value
    Parametr(int n) : rodzaj(Rodzaj::liczba), liczba(n) {}           // NOLINT
    Parametr(std::uint64_t n) : rodzaj(Rodzaj::liczba), liczba(static_cast<std::int64_t>(n)) {}  // NOLINT
    Parametr(std::string_view t) : rodzaj(Rodzaj::tekst), tekst(t) {}  // NOLINT
    Parametr(const std::string& t) : rodzaj(Rodzaj::tekst), tekst(t) {}  // NOLINT
    Parametr(const char* t) : rodzaj(Rodzaj::tekst), tekst(t) {}  // NOLINT
    // An empty text stored as NULL.
    static Parametr tekstLubNic(std::string_view t) { return t.empty() ? Parametr() : Parametr(t); }
};

class TWiersz {
public:
    virtual ~TWiersz() = default;
    virtual bool pusty(int kolumna) const = 0;
    virtual std::string_view tekst(int kolumna) const = 0;
    virtual std::int64_t liczba(int kolumna) const = 0;
    virtual double rzeczywista(int kolumna) const = 0;
};

struct BladBazy {
    bool przejsciowy = false;  // waiting and trying again cures it
    std::string tekst;
};

class TBaza {
public:
    enum class Silnik { sqlite, postgres };
    using NaWiersz = std::function<void(const TWiersz&)>;

    virtual ~TBaza() = default;
    virtual Silnik silnik() const = 0;
    // Opens the file or connects; false with the reason (przejsciowy when worth retrying).
    virtual bool otworz(BladBazy& b) = 0;
    virtual void zamknij() = 0;
    virtual bool otwarta() const = 0;
    // One statement, its parameters $1..$n in order; each row of its result to naWiersz.
    // Statements are prepared once per connection and kept.
    virtual bool wykonaj(std::string_view sql, const std::vector<Parametr>& p, const NaWiersz& naWiersz,
                         BladBazy& b) = 0;
    // Rows the last statement inserted, changed or deleted.
    virtual std::int64_t zmienione() const = 0;
    // Statements without parameters, separated by ";", run as they stand.
    virtual bool skrypt(std::string_view sql, BladBazy& b) = 0;
    // For messages: the file, or the server without the password.
    virtual std::string opis() const = 0;

    bool wykonaj(std::string_view sql, const std::vector<Parametr>& p, BladBazy& b) {
        return wykonaj(sql, p, {}, b);
    }
    bool poczatek(BladBazy& b) { return skrypt(silnik() == Silnik::sqlite ? "BEGIN IMMEDIATE" : "BEGIN", b); }
    bool zatwierdz(BladBazy& b) { return skrypt("COMMIT", b); }
    void wycofaj() {
        BladBazy b;
        skrypt("ROLLBACK", b);
    }
};

// A SQLite file (WAL mode, waiting up to a few seconds for another writer).
std::unique_ptr<TBaza> bazaSqlite(std::string plik);
// A PostgreSQL server: uri as libpq takes it (postgresql://user@host:port/db?...), the
// password from ~/.pgpass or from plikHasel (the same format) when given.
std::unique_ptr<TBaza> bazaPostgres(std::string uri, std::string plikHasel);

// Refuses what must not be in a --db URI (a password); empty when it is fine.
std::string sprawdzUriPostgres(const std::string& uri);

}  // namespace qd72::hub
