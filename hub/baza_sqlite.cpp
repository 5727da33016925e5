// The hub's database in a SQLite file.
#include <sqlite3.h>

#include <map>

#include "hub/baza.h"

namespace qd72::hub {

namespace {

// Keeps the hub's data in a local SQLite file behind the same interface as the server version.
// otworz sets the connection up and must succeed first; until then wykonaj and skrypt refuse with
// a retryable error. wykonaj turns $n into ?n, prepares a text once, binds the parameters and
// steps through the rows, showing each to the callback through a view of the live statement.
// Errors pass through przejsciowy, which decides whether trying again makes sense. zamknij drops
// the statements together with the connection.
class TWierszSqlite final : public TWiersz {
public:
    explicit TWierszSqlite(sqlite3_stmt* s) : s_(s) {}
    bool pusty(int k) const override { return sqlite3_column_type(s_, k) == SQLITE_NULL; }
    std::string_view tekst(int k) const override {
        // The text is fetched before its length: sqlite3_column_text may convert the value, and
        // sqlite3_column_bytes then counts the converted bytes. NULL gives a null pointer, hence
        // the empty view.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, k));
        return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s_, k))) : std::string_view{};
    }
    std::int64_t liczba(int k) const override { return sqlite3_column_int64(s_, k); }
    double rzeczywista(int k) const override { return sqlite3_column_double(s_, k); }

private:
    sqlite3_stmt* s_;
};

// Errors that go away by themselves: a full disk freed, a lock released, a file back.
bool przejsciowy(int kod) {
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    switch (kod & 0xff) {
        case SQLITE_FULL: case SQLITE_IOERR: case SQLITE_BUSY: case SQLITE_LOCKED: case SQLITE_CANTOPEN:
        case SQLITE_READONLY: case SQLITE_NOMEM: case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
    }
}

// "$n" placeholders become SQLite's "?n", so each is bound by its number.
std::string naSqlite(std::string_view sql) {
    // Only one character changes, so the length stays: "a = $1 AND b = '$x'" becomes "a = ?1 AND b
    // = '$x'". A doubled quote inside a literal flips the flag twice and leaves it as it was.
    std::string s(sql);
    bool wCudzyslowie = false;
    for (char& c : s) {
        if (c == '\'') wCudzyslowie = !wCudzyslowie;
        else if (c == '$' && !wCudzyslowie) c = '?';
    }
    return s;
}

class TBazaSqlite final : public TBaza {
public:
    explicit TBazaSqlite(std::string plik) : plik_(std::move(plik)) {}
    ~TBazaSqlite() override { zamknij(); }

    Silnik silnik() const override { return Silnik::sqlite; }
    std::string opis() const override { return plik_; }
    bool otwarta() const override { return db_ != nullptr; }
    std::int64_t zmienione() const override { return db_ ? sqlite3_changes64(db_) : 0; }

    bool otworz(BladBazy& b) override {
        zamknij();
        // NOMUTEX leaves out the connection's own locking, so two threads must not use this object
        // at the same time.
        const int rc = sqlite3_open_v2(plik_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails; it carries the message
            // and must still be closed, which zamknij does after the text is copied.
            b = {true, plik_ + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc))};
            zamknij();
            return false;
        }
        sqlite3_extended_result_codes(db_, 1);
        // Milliseconds to wait for another connection's lock before SQLITE_BUSY. poczatek uses
        // BEGIN IMMEDIATE, so this wait happens at the start of a transaction and not at its first
        // write.
        sqlite3_busy_timeout(db_, 5000);
        // WAL: readers (a query, --csv) never wait for the writer; NORMAL is safe in WAL
        // (a power loss may lose the last commits, never corrupt the file; replay fills them).
        if (!skrypt("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF", b)) {
            zamknij();
            return false;
        }
        return true;
    }

    void zamknij() override {
        // Statements are finalized before the close: sqlite3_close_v2 keeps the connection alive
        // while any remain.
        for (auto& [sql, s] : przygotowane_) sqlite3_finalize(s);
        przygotowane_.clear();
        // Clearing the map invalidates the remembered iterator, so it goes back to end().
        ostatni_ = przygotowane_.end();
        ostatniTekst_ = nullptr;
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    bool wykonaj(std::string_view sql, const std::vector<Parametr>& p, const NaWiersz& naWiersz, BladBazy& b) override {
        if (!db_) {
            b = {true, plik_ + ": baza nie jest otwarta"};
            return false;
        }
        sqlite3_stmt* s = nullptr;
        // The same text as the last time (a statement run row after row) is not looked up.
        const auto it = sql.data() == ostatniTekst_ && sql.size() == ostatniDlugosc_ ? ostatni_ : przygotowane_.find(sql);
        if (it != przygotowane_.end()) {
            s = it->second;
            ostatni_ = it;
            ostatniTekst_ = sql.data();
            ostatniDlugosc_ = sql.size();
        } else {
            const std::string tekst = naSqlite(sql);
            const int rc = sqlite3_prepare_v3(db_, tekst.c_str(), static_cast<int>(tekst.size()), SQLITE_PREPARE_PERSISTENT,
                                              &s, nullptr);
            if (rc != SQLITE_OK) return blad(rc, b);
            przygotowane_.emplace(std::string(sql), s);
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            // SQLite numbers parameters from 1, so p[0] is bound to ?1, which was $1.
            const int n = static_cast<int>(i + 1);
            switch (p[i].rodzaj) {
                case Parametr::Rodzaj::nic: sqlite3_bind_null(s, n); break;
                case Parametr::Rodzaj::liczba: sqlite3_bind_int64(s, n, p[i].liczba); break;
                case Parametr::Rodzaj::tekst:
                    // SQLITE_STATIC means SQLite does not copy the text: the caller's bytes must
                    // stay in place until the stepping below is over.
                    sqlite3_bind_text(s, n, p[i].tekst.data(), static_cast<int>(p[i].tekst.size()), SQLITE_STATIC);
                    break;
            }
        }
        TWierszSqlite w(s);
        int rc;
        // Rows are produced one at a time, and a text view handed to the callback holds only until
        // the next step.
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            if (naWiersz) naWiersz(w);
        // Reset comes before the error check, so a failed statement is also ready for its next use
        // and stops holding its locks; rc still has the result of the last step.
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) return blad(rc, b);
        return true;
    }

    bool skrypt(std::string_view sql, BladBazy& b) override {
        if (!db_) {
            b = {true, plik_ + ": baza nie jest otwarta"};
            return false;
        }
        char* tekst = nullptr;
        const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &tekst);
        if (rc == SQLITE_OK) return true;
        b = {przejsciowy(rc), plik_ + ": " + (tekst ? tekst : sqlite3_errstr(rc))};
        sqlite3_free(tekst);
        return false;
    }

private:
    bool blad(int rc, BladBazy& b) {
        b = {przejsciowy(rc), plik_ + ": " + sqlite3_errmsg(db_)};
        return false;
    }

    std::string plik_;
    sqlite3* db_ = nullptr;
    using Przygotowane = std::map<std::string, sqlite3_stmt*, std::less<>>;
    Przygotowane przygotowane_;  // found by a view, without a copy
    // Must be declared after przygotowane_, whose end() initializes it. Inserting into a std::map
    // leaves its iterators valid, so preparing further statements does not disturb it.
    Przygotowane::iterator ostatni_ = przygotowane_.end();
    const char* ostatniTekst_ = nullptr;
    std::size_t ostatniDlugosc_ = 0;
};

}  // namespace

std::unique_ptr<TBaza> bazaSqlite(std::string plik) { return std::make_unique<TBazaSqlite>(std::move(plik)); }

}  // namespace qd72::hub
