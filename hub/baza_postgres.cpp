// The hub's database on a PostgreSQL server, through libpq.
#include <libpq-fe.h>

#include <cstdlib>
#include <map>

#include "hub/baza.h"

namespace qd72::hub {

namespace {

// Runs the hub's statements on a PostgreSQL server and sorts its failures into those worth
// retrying and those that are final. otworz must succeed before wykonaj or skrypt; without a live
// connection both refuse with a retryable error. wykonaj prepares a text at its first use, sends
// the parameters as text, and walks the result the server returned, handing each row to the
// callback as a thin view. A failed result goes through blad, which builds the message and the
// retry flag. sprawdzUriPostgres needs no connection.
class TWierszPg final : public TWiersz {
public:
    TWierszPg(const PGresult* r, int w) : r_(r), w_(w) {}
    bool pusty(int k) const override { return PQgetisnull(r_, w_, k) != 0; }
    // NULL reads as an empty text here, so pusty is what tells the two apart. The view points into
    // the PGresult, which wykonaj clears on return: a callback that keeps the text must copy it.
    std::string_view tekst(int k) const override {
        return std::string_view(PQgetvalue(r_, w_, k), static_cast<std::size_t>(PQgetlength(r_, w_, k)));
    }
    // Results are asked for in text format, so numbers are parsed from their digits; NULL gives 0.
    std::int64_t liczba(int k) const override { return std::strtoll(PQgetvalue(r_, w_, k), nullptr, 10); }
    double rzeczywista(int k) const override { return std::strtod(PQgetvalue(r_, w_, k), nullptr); }

private:
    const PGresult* r_;
    int w_;
};

// Owns one PGresult, so each early return frees it. PQclear accepts null, which libpq returns when
// it has no memory for a result.
struct Wynik {
    PGresult* r = nullptr;
    explicit Wynik(PGresult* w) : r(w) {}
    ~Wynik() { PQclear(r); }
    Wynik(const Wynik&) = delete;
    Wynik& operator=(const Wynik&) = delete;
};

// SQLSTATE classes that waiting cures: the connection (08), resources such as a full
// disk (53), the server shutting down or starting (57), a conflict of transactions (40),
// the system (58).
bool przejsciowyKod(const char* kod) {
    if (kod == nullptr || kod[0] == '\0') return true;  // no answer from the server
    // The first two of the five SQLSTATE characters are the class: "40P01" (deadlock) gives "40"
    // and is retried, "23505" (unique violation) gives "23" and is not.
    const std::string_view k(kod, 2);
    return k == "08" || k == "53" || k == "57" || k == "40" || k == "58";
}

class TBazaPostgres final : public TBaza {
public:
    TBazaPostgres(std::string uri, std::string plikHasel) : uri_(std::move(uri)), plikHasel_(std::move(plikHasel)) {}
    ~TBazaPostgres() override { zamknij(); }

    Silnik silnik() const override { return Silnik::postgres; }
    std::string opis() const override { return uri_; }
    bool otwarta() const override { return pg_ != nullptr && PQstatus(pg_) == CONNECTION_OK; }
    std::int64_t zmienione() const override { return zmienione_; }

    bool otworz(BladBazy& b) override {
        zamknij();
        // A server that stops answering mid-statement does not hold the hub for ever.
        std::vector<const char*> klucze{"dbname", "application_name", "connect_timeout", "tcp_user_timeout",
                                        "keepalives_idle", "keepalives_interval", "keepalives_count"};
        // Later entries override earlier ones, so these settings, standing after dbname, win over
        // the same ones in the URI. tcp_user_timeout is in milliseconds, the others in seconds: an
        // idle dead peer is noticed after about 30 + 3 * 10 = 60 s.
        std::vector<const char*> wartosci{uri_.c_str(), "qd72hub", "10", "30000", "30", "10", "3"};
        if (!plikHasel_.empty()) {
            klucze.push_back("passfile");
            wartosci.push_back(plikHasel_.c_str());
        }
        klucze.push_back(nullptr);
        wartosci.push_back(nullptr);
        // The final 1 lets libpq expand dbname as a connection URI; with 0 the whole URI would be
        // taken for a database name.
        pg_ = PQconnectdbParams(klucze.data(), wartosci.data(), 1);
        if (pg_ == nullptr || PQstatus(pg_) != CONNECTION_OK) {
            std::string t = pg_ ? PQerrorMessage(pg_) : "brak pamięci";
            while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
            for (char& c : t)
                if (c == '\n') c = ' ';
            // A refused password will not start working by itself; anything else may.
            const bool haslo = t.find("password authentication failed") != std::string::npos ||
                               t.find("no password supplied") != std::string::npos;
            // The message is copied into t and b before zamknij, since PQfinish frees libpq's own
            // buffer.
            b = {!haslo, "PostgreSQL: " + t};
            zamknij();
            return false;
        }
        // Without a processor of its own, libpq prints server notices to stderr.
        PQsetNoticeProcessor(pg_, [](void*, const char*) {}, nullptr);
        return skrypt("SET client_min_messages = warning; SET TIME ZONE 'UTC'", b);
    }

    void zamknij() override {
        if (pg_) PQfinish(pg_);
        pg_ = nullptr;
        // Prepared statements live in the server session, so their names mean nothing on the next
        // connection and must be forgotten with this one.
        przygotowane_.clear();
    }

    bool wykonaj(std::string_view sql, const std::vector<Parametr>& p, const NaWiersz& naWiersz, BladBazy& b) override {
        if (!otwarta()) {
            b = {true, "PostgreSQL: brak połączenia"};
            return false;
        }
        std::string nazwa;
        const auto it = przygotowane_.find(sql);
        if (it != przygotowane_.end()) {
            nazwa = it->second;
        } else {
            // Names run q1, q2 and so on, and stay unique because the map only grows while
            // connected. A failed prepare adds nothing, so its name is used again.
            nazwa = "q" + std::to_string(przygotowane_.size() + 1);
            Wynik w(PQprepare(pg_, nazwa.c_str(), std::string(sql).c_str(), 0, nullptr));
            if (PQresultStatus(w.r) != PGRES_COMMAND_OK) return blad(w.r, b);
            przygotowane_.emplace(std::string(sql), nazwa);
        }
        // All three are sized before the loop: wartosci_ holds pointers into the strings of
        // liczby_, and a resize in between could leave them dangling.
        liczby_.resize(p.size());
        wartosci_.resize(p.size());
        dlugosci_.resize(p.size());
        for (std::size_t i = 0; i < p.size(); ++i) {
            switch (p[i].rodzaj) {
                case Parametr::Rodzaj::nic: wartosci_[i] = nullptr; dlugosci_[i] = 0; break;
                case Parametr::Rodzaj::liczba:
                    liczby_[i] = std::to_string(p[i].liczba);
                    wartosci_[i] = liczby_[i].c_str();
                    dlugosci_[i] = static_cast<int>(liczby_[i].size());
                    break;
                case Parametr::Rodzaj::tekst:
                    // Text parameters must end in NUL for libpq: copied.
                    liczby_[i].assign(p[i].tekst);
                    wartosci_[i] = liczby_[i].c_str();
                    dlugosci_[i] = static_cast<int>(liczby_[i].size());
                    break;
            }
        }
        // The null formats and the final 0 mean text both ways; the server works out the parameter
        // types from the statement.
        Wynik w(PQexecPrepared(pg_, nazwa.c_str(), static_cast<int>(p.size()), wartosci_.data(), dlugosci_.data(),
                               nullptr, 0));
        const ExecStatusType st = PQresultStatus(w.r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return blad(w.r, b);
        // PQcmdTuples gives an empty string for commands that count no rows, which reads as 0. A
        // failed statement leaves the previous count.
        zmienione_ = std::strtoll(PQcmdTuples(w.r), nullptr, 10);
        if (naWiersz)
            for (int i = 0, n = PQntuples(w.r); i < n; ++i) naWiersz(TWierszPg(w.r, i));
        return true;
    }

    bool skrypt(std::string_view sql, BladBazy& b) override {
        if (!otwarta()) {
            b = {true, "PostgreSQL: brak połączenia"};
            return false;
        }
        // PQexec takes several statements at once, stops at the first that fails and returns the
        // last result, so one check covers them all.
        Wynik w(PQexec(pg_, std::string(sql).c_str()));
        const ExecStatusType st = PQresultStatus(w.r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return blad(w.r, b);
        return true;
    }

private:
    bool blad(const PGresult* r, BladBazy& b) {
        // A null result (out of memory, or the command could not be sent) has no text of its own;
        // the connection's message stands in for it.
        std::string t = r ? PQresultErrorMessage(r) : PQerrorMessage(pg_);
        if (t.empty()) t = PQerrorMessage(pg_);
        while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
        for (char& c : t)
            if (c == '\n') c = ' ';
        const char* kod = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        // A lost connection is retryable whatever the SQLSTATE says. After it otwarta() is false,
        // so statements are refused until otworz is called again.
        b = {PQstatus(pg_) != CONNECTION_OK || przejsciowyKod(kod), "PostgreSQL: " + t};
        return false;
    }

    std::string uri_, plikHasel_;
    PGconn* pg_ = nullptr;
    // Statement text to its server-side name; std::less<> lets a string_view be looked up without
    // building a string.
    std::map<std::string, std::string, std::less<>> przygotowane_;
    std::int64_t zmienione_ = 0;
    std::vector<std::string> liczby_;
    std::vector<const char*> wartosci_;
    std::vector<int> dlugosci_;
};

}  // namespace

std::unique_ptr<TBaza> bazaPostgres(std::string uri, std::string plikHasel) {
    return std::make_unique<TBazaPostgres>(std::move(uri), std::move(plikHasel));
}

std::string sprawdzUriPostgres(const std::string& uri) {
    if (uri.rfind("postgresql://", 0) != 0 && uri.rfind("postgres://", 0) != 0)
        return "--db: adres PostgreSQL ma postać postgresql://użytkownik@host:port/baza";
    char* blad = nullptr;
    // Parsing only: no connection is made and defaults are not filled in, so a password from the
    // environment is not mistaken for one in the URI.
    PQconninfoOption* opcje = PQconninfoParse(uri.c_str(), &blad);
    if (opcje == nullptr) {
        // libpq's message may quote the URI, and so a password in it: not repeated.
        if (blad) PQfreemem(blad);
        return "--db: zły adres PostgreSQL";
    }
    std::string wynik;
    // The array lists the options libpq knows, with val null for those not given. Both
    // user:password@host and ?password= end up under "password"; an empty one passes.
    for (PQconninfoOption* o = opcje; o->keyword != nullptr; ++o)
        if (std::string_view(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0')
            wynik = "--db: hasło nie może stać w adresie (wiersz poleceń widać na liście procesów); "
                    "użyj ~/.pgpass albo --db-passfile";
    PQconninfoFree(opcje);
    return wynik;
}

}  // namespace qd72::hub
