/*
 * Stores batches of received messages in SQLite or PostgreSQL through one TBaza, and computes,
 * prunes and reads back what is stored. zapisz is the way in: it makes the day partitions
 * PostgreSQL needs, then in a single transaction has zapiszRekordy sort the records into new,
 * repeated, conflicting and far ones, and writes gaps, states, events and rejects. Ids and hour
 * marks met on the way wait in noweId_ and noweOznaczone_ and join the lasting caches after the
 * commit. New records mark their hour in do_przeliczenia, which przeliczGodziny later turns into
 * godzinowe rows. otworz comes before everything else.
 */
#include "hub/magazyn.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

#include "hub/json_hub.h"

namespace qd72::hub {

namespace {

// The columns of a record, in the order every statement below uses.
constexpr const char* kolumnyRekordu =
    "rejestrator, seq, czas, przesuniecie, system, wartosci, jednostki, bateria, temperatura, blad, odebrano";

// An hour is computed once it closed this long ago; a batch sets its mark again when the
// hour is due within this margin, so a batch that takes minutes to commit is never missed.
constexpr std::int64_t zwlokaGodziny = 10 * 60000;
constexpr std::int64_t zapasOznaczenia = 5 * 60000;

// Run at every opening, hence IF NOT EXISTS throughout. The primary key (rejestrator, seq) is what
// makes a second insert of the same seq conflict, separately in each record table. AUTOINCREMENT
// keeps the ids of odrzucone rising, and the trimming in zapisz goes by id.
const char* const schematSqlite = R"(
CREATE TABLE IF NOT EXISTS miejsca (id INTEGER PRIMARY KEY, nazwa TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS rejestratory (id INTEGER PRIMARY KEY, miejsce INTEGER NOT NULL, klient TEXT NOT NULL,
  najwyzszy INTEGER NOT NULL DEFAULT 0, ciagle_do INTEGER NOT NULL DEFAULT 0, stan TEXT, stan_czas INTEGER,
  komunikaty TEXT, komunikaty_czas INTEGER, UNIQUE (miejsce, klient));
CREATE TABLE IF NOT EXISTS systemy (id INTEGER PRIMARY KEY, miejsce INTEGER NOT NULL, nazwa TEXT NOT NULL,
  stan TEXT, stan_czas INTEGER, alarm TEXT, alarm_czas INTEGER, UNIQUE (miejsce, nazwa));
CREATE TABLE IF NOT EXISTS rekordy (rejestrator INTEGER NOT NULL, seq INTEGER NOT NULL, czas INTEGER NOT NULL,
  przesuniecie INTEGER NOT NULL, system INTEGER NOT NULL, wartosci TEXT NOT NULL, jednostki TEXT, bateria TEXT,
  temperatura TEXT, blad TEXT, odebrano INTEGER NOT NULL, PRIMARY KEY (rejestrator, seq));
CREATE INDEX IF NOT EXISTS rekordy_system_czas ON rekordy (system, czas);
CREATE TABLE IF NOT EXISTS rekordy_odlegle (rejestrator INTEGER NOT NULL, seq INTEGER NOT NULL, czas INTEGER NOT NULL,
  przesuniecie INTEGER NOT NULL, system INTEGER NOT NULL, wartosci TEXT NOT NULL, jednostki TEXT, bateria TEXT,
  temperatura TEXT, blad TEXT, odebrano INTEGER NOT NULL, powod TEXT NOT NULL, PRIMARY KEY (rejestrator, seq));
CREATE INDEX IF NOT EXISTS rekordy_odlegle_system_czas ON rekordy_odlegle (system, czas);
CREATE TABLE IF NOT EXISTS luki (rejestrator INTEGER NOT NULL, od_seq INTEGER NOT NULL, do_seq INTEGER NOT NULL,
  powod TEXT, zrodlo TEXT, czas INTEGER, PRIMARY KEY (rejestrator, od_seq, do_seq));
CREATE TABLE IF NOT EXISTS godzinowe (system INTEGER NOT NULL, etykieta TEXT NOT NULL, godzina INTEGER NOT NULL,
  minimum REAL, srednia REAL, maksimum REAL, liczba INTEGER NOT NULL, PRIMARY KEY (system, etykieta, godzina));
CREATE INDEX IF NOT EXISTS godzinowe_godzina ON godzinowe (godzina);
CREATE TABLE IF NOT EXISTS do_przeliczenia (system INTEGER NOT NULL, godzina INTEGER NOT NULL,
  wersja INTEGER NOT NULL, PRIMARY KEY (system, godzina));
CREATE TABLE IF NOT EXISTS zdarzenia_alarmow (system INTEGER NOT NULL, czas INTEGER NOT NULL, tresc TEXT NOT NULL,
  UNIQUE (system, tresc));
CREATE INDEX IF NOT EXISTS zdarzenia_alarmow_czas ON zdarzenia_alarmow (czas);
CREATE TABLE IF NOT EXISTS odrzucone (id INTEGER PRIMARY KEY AUTOINCREMENT, czas INTEGER NOT NULL, temat TEXT NOT NULL,
  poczatek TEXT NOT NULL, powod TEXT NOT NULL);
CREATE VIEW IF NOT EXISTS widok_rekordow AS
  SELECT m.nazwa AS miejsce, s.nazwa AS system, k.klient AS rejestrator, r.seq,
         strftime('%Y-%m-%dT%H:%M:%SZ', r.czas / 1000, 'unixepoch') AS czas_utc, r.przesuniecie, r.wartosci,
         r.jednostki, r.bateria, r.temperatura, r.blad
  FROM rekordy r JOIN systemy s ON s.id = r.system JOIN miejsca m ON m.id = s.miejsce
  JOIN rejestratory k ON k.id = r.rejestrator;
)";

// The advisory lock lasts until the transaction ends, so hubs that start together create the
// tables one after another; schemat therefore wraps this script in a transaction. rekordy has no
// unique key here, because PostgreSQL would want the partition column czas in it. partycja gives
// each day its own unique index instead, which does not stop the same seq from entering another
// day: zapiszRekordy looks for that itself.
const char* const schematPostgres = R"(
SELECT pg_advisory_xact_lock(727200);
CREATE TABLE IF NOT EXISTS miejsca (id bigserial PRIMARY KEY, nazwa text NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS rejestratory (id bigserial PRIMARY KEY, miejsce bigint NOT NULL, klient text NOT NULL,
  najwyzszy bigint NOT NULL DEFAULT 0, ciagle_do bigint NOT NULL DEFAULT 0, stan text, stan_czas bigint,
  komunikaty text, komunikaty_czas bigint, UNIQUE (miejsce, klient));
CREATE TABLE IF NOT EXISTS systemy (id bigserial PRIMARY KEY, miejsce bigint NOT NULL, nazwa text NOT NULL,
  stan text, stan_czas bigint, alarm text, alarm_czas bigint, UNIQUE (miejsce, nazwa));
CREATE TABLE IF NOT EXISTS rekordy (rejestrator bigint NOT NULL, seq bigint NOT NULL, czas bigint NOT NULL,
  przesuniecie integer NOT NULL, system bigint NOT NULL, wartosci text NOT NULL, jednostki text, bateria text,
  temperatura text, blad text, odebrano bigint NOT NULL) PARTITION BY RANGE (czas);
CREATE INDEX IF NOT EXISTS rekordy_system_czas ON rekordy (system, czas);
CREATE TABLE IF NOT EXISTS rekordy_odlegle (rejestrator bigint NOT NULL, seq bigint NOT NULL, czas bigint NOT NULL,
  przesuniecie integer NOT NULL, system bigint NOT NULL, wartosci text NOT NULL, jednostki text, bateria text,
  temperatura text, blad text, odebrano bigint NOT NULL, powod text NOT NULL, PRIMARY KEY (rejestrator, seq));
CREATE INDEX IF NOT EXISTS rekordy_odlegle_system_czas ON rekordy_odlegle (system, czas);
CREATE TABLE IF NOT EXISTS luki (rejestrator bigint NOT NULL, od_seq bigint NOT NULL, do_seq bigint NOT NULL,
  powod text, zrodlo text, czas bigint, PRIMARY KEY (rejestrator, od_seq, do_seq));
CREATE TABLE IF NOT EXISTS godzinowe (system bigint NOT NULL, etykieta text NOT NULL, godzina bigint NOT NULL,
  minimum double precision, srednia double precision, maksimum double precision, liczba integer NOT NULL,
  PRIMARY KEY (system, etykieta, godzina));
CREATE INDEX IF NOT EXISTS godzinowe_godzina ON godzinowe (godzina);
CREATE TABLE IF NOT EXISTS do_przeliczenia (system bigint NOT NULL, godzina bigint NOT NULL, wersja bigint NOT NULL,
  PRIMARY KEY (system, godzina));
CREATE TABLE IF NOT EXISTS zdarzenia_alarmow (system bigint NOT NULL, czas bigint NOT NULL, tresc text NOT NULL,
  UNIQUE (system, tresc));
CREATE INDEX IF NOT EXISTS zdarzenia_alarmow_czas ON zdarzenia_alarmow (czas);
CREATE TABLE IF NOT EXISTS odrzucone (id bigserial PRIMARY KEY, czas bigint NOT NULL, temat text NOT NULL,
  poczatek text NOT NULL, powod text NOT NULL);
CREATE OR REPLACE VIEW widok_rekordow AS
  SELECT m.nazwa AS miejsce, s.nazwa AS system, k.klient AS rejestrator, r.seq,
         to_timestamp(r.czas / 1000.0) AS czas_utc, r.przesuniecie, r.wartosci, r.jednostki, r.bateria,
         r.temperatura, r.blad
  FROM rekordy r JOIN systemy s ON s.id = r.system JOIN miejsca m ON m.id = s.miejsce
  JOIN rejestratory k ON k.id = r.rejestrator;
)";

// Rounds down to a multiple of a positive b also below zero, where plain division would round
// towards zero: podloga(-1, 1000) is (-1 - 1000 + 1) / 1000 * 1000 = -1000, not 0.
std::int64_t podloga(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b * b : (a - b + 1) / b * b; }

// dzien counts days from 1970-01-01 in UTC, so day 0 is rekordy_p19700101. retencja reads the date
// back out of this name, so the two formats must change together.
std::string nazwaPartycji(std::int64_t dzien) {
    const std::time_t s = static_cast<std::time_t>(dzien * 86400);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char b[96];
    std::snprintf(b, sizeof b, "rekordy_p%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
}

// A PostgreSQL array literal, for unnest().
class TTablica {
public:
    // Adding 3 and 7 and closing gives {3,7}. przecinek tells the first element by the length: the
    // opening brace alone is one character.
    TTablica() { t_ = "{"; }
    void liczba(std::int64_t n) {
        przecinek();
        t_.append(std::to_string(n));
    }
    void tekst(std::string_view s, bool nic) {
        przecinek();
        // NULL without quotes is a null element. Real texts are quoted without exception, so a
        // value that reads NULL stays a text.
        if (nic) {
            t_.append("NULL");
            return;
        }
        t_.push_back('"');
        for (const char c : s) {
            // Inside quotes the array syntax gives meaning to just the quote and the backslash:
            // a"b goes out as "a\"b".
            if (c == '"' || c == '\\') t_.push_back('\\');
            t_.push_back(c);
        }
        t_.push_back('"');
    }
    // Appends the closing brace, so it may be called once and nothing may be added after it. It
    // returns the object's own string: a view made from it needs the TTablica alive.
    const std::string& koniec() {
        t_.push_back('}');
        return t_;
    }

private:
    void przecinek() {
        if (t_.size() > 1) t_.push_back(',');
    }
    std::string t_;
};

bool liczbaTekstu(std::string_view t, double& v) {
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// The value of one label in a stored values object: a plain label is found as its key
// text at once (the object holds only numbers and nulls, so a key text is a key); any
// other is read member by member.
bool wartoscEtykiety(std::string_view obiekt, std::string_view etykieta, std::string& wy) {
    // Plain means printable ASCII without quote or backslash. Other characters can stand escaped
    // in the JSON, where a search for the bare label would miss them.
    bool zwykla = !etykieta.empty();
    for (const char c : etykieta) zwykla = zwykla && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    if (zwykla) {
        for (std::size_t i = obiekt.find(etykieta); i != std::string_view::npos; i = obiekt.find(etykieta, i + 1)) {
            // The label must have a quote on both sides. Looking for T1 in {"T10":5,"T1":7}, the
            // first hit is followed by 0 and is passed over; the second gives 7.
            if (i == 0 || obiekt[i - 1] != '"' || i + etykieta.size() >= obiekt.size() || obiekt[i + etykieta.size()] != '"')
                continue;
            std::size_t k = i + etykieta.size() + 1;
            while (k < obiekt.size() && obiekt[k] == ' ') ++k;
            if (k >= obiekt.size() || obiekt[k] != ':') continue;
            ++k;
            while (k < obiekt.size() && obiekt[k] == ' ') ++k;
            std::size_t e = k;
            while (e < obiekt.size() && obiekt[e] != ',' && obiekt[e] != '}' && obiekt[e] != ' ') ++e;
            const std::string_view v = obiekt.substr(k, e - k);
            // A null is reported as found with an empty text, which differs from a label that is
            // not there (false).
            if (v == "null") wy.clear();
            else wy.assign(v);
            return true;
        }
        return false;
    }
    bool jest = false;
    czytajObiektJson(obiekt, [&](const std::string& k, const WartoscJson& w) {
        if (k != etykieta) return true;
        jest = true;
        wy = w.rodzaj == WartoscJson::Rodzaj::liczba ? std::string(w.surowy) : std::string();
        // Returning false ends the reading at the match, and czytajObiektJson then returns false
        // too; that is why the answer is kept in jest.
        return false;
    });
    return jest;
}

}  // namespace

// Compares the content alone. The reception time differs for a record sent again, and
// zapiszRekordy matches the seq by its lookup and compares the system beside this call, by id.
bool takiSam(const RekordHub& a, const RekordOdczytany& b) {
    return a.czasMs == b.czasMs && a.przesuniecieS == b.przesuniecieS && a.wartosci == b.wartosci &&
           a.jednostki == b.jednostki && a.bateria == b.bateria && a.temperatura == b.temperatura && a.blad == b.blad;
}

// Called by zapisz after its commit. Merging any earlier could leave ids in the cache whose rows a
// rollback took away.
void TMagazyn::Id::scal(const Id& nowe) {
    for (const auto& [k, v] : nowe.miejsca) miejsca[k] = v;
    for (const auto& [k, v] : nowe.rejestratory) rejestratory[k] = v;
    for (const auto& [k, v] : nowe.systemy) systemy[k] = v;
    partycje.insert(nowe.partycje.begin(), nowe.partycje.end());
}

TMagazyn::TMagazyn(std::unique_ptr<TBaza> baza, Ustawienia u) : baza_(std::move(baza)), u_(u) {}

bool TMagazyn::otworz(BladBazy& b) {
    // The caches are emptied before opening: ids and partitions remembered from an earlier opening
    // need not exist in the database found now.
    id_ = {};
    noweId_ = {};
    oznaczone_.clear();
    return baza_->otworz(b) && schemat(b);
}

bool TMagazyn::schemat(BladBazy& b) {
    if (!pg()) return baza_->skrypt(schematSqlite, b);
    if (!baza_->poczatek(b)) return false;
    if (!baza_->skrypt(schematPostgres, b) || !baza_->zatwierdz(b)) {
        baza_->wycofaj();
        return false;
    }
    return true;
}

namespace {

// An id from the batch's or the committed ones, else made in the database (a row that two
// hubs add at once is added once) and read back; the parameters are built only then.
template <class Mapa, class Parametry>
bool idZBazy(TBaza& baza, const Mapa& znane, Mapa& nowe, const typename Mapa::key_type& klucz, std::string_view wstaw,
             std::string_view wybierz, const Parametry& parametry, std::int64_t& id, BladBazy& b) {
    for (const Mapa* z : {&znane, static_cast<const Mapa*>(&nowe)}) {
        const auto it = z->find(klucz);
        if (it != z->end()) {
            id = it->second;
            return true;
        }
    }
    id = 0;
    const std::vector<Parametr> p = parametry();
    // The insert gives no id back, and adds nothing when the row exists, so the id is read with
    // the same parameters in both cases.
    if (!baza.wykonaj(wstaw, p, b) || !baza.wykonaj(wybierz, p, [&](const TWiersz& w) { id = w.liczba(0); }, b))
        return false;
    // Into nowe, not znane: the row is not committed yet, and a rollback would make the id wrong.
    nowe[klucz] = id;
    return true;
}

}  // namespace

bool TMagazyn::idMiejsca(const std::string& nazwa, std::int64_t& id, BladBazy& b) {
    return idZBazy(*baza_, id_.miejsca, noweId_.miejsca, nazwa,
                   "INSERT INTO miejsca (nazwa) VALUES ($1) ON CONFLICT (nazwa) DO NOTHING",
                   "SELECT id FROM miejsca WHERE nazwa = $1", [&] { return std::vector<Parametr>{nazwa}; }, id, b);
}

// Keyed by site and client together: the same client id under two sites makes two recorders.
bool TMagazyn::idRejestratora(std::int64_t miejsce, const std::string& klient, std::int64_t& id, BladBazy& b) {
    return idZBazy(*baza_, id_.rejestratory, noweId_.rejestratory, std::make_pair(miejsce, klient),
                   "INSERT INTO rejestratory (miejsce, klient) VALUES ($1, $2) ON CONFLICT (miejsce, klient) DO NOTHING",
                   "SELECT id FROM rejestratory WHERE miejsce = $1 AND klient = $2",
                   [&] { return std::vector<Parametr>{miejsce, klient}; }, id, b);
}

bool TMagazyn::idSystemu(std::int64_t miejsce, const std::string& nazwa, std::int64_t& id, BladBazy& b) {
    return idZBazy(*baza_, id_.systemy, noweId_.systemy, std::make_pair(miejsce, nazwa),
                   "INSERT INTO systemy (miejsce, nazwa) VALUES ($1, $2) ON CONFLICT (miejsce, nazwa) DO NOTHING",
                   "SELECT id FROM systemy WHERE miejsce = $1 AND nazwa = $2",
                   [&] { return std::vector<Parametr>{miejsce, nazwa}; }, id, b);
}

// Makes the partition for one day and its unique index (rejestrator, seq), on which the inserts'
// ON CONFLICT depends. zapisz must call it before poczatek, since the script holds its own BEGIN
// and COMMIT.
bool TMagazyn::partycja(std::int64_t dzien, BladBazy& b) {
    if (id_.partycje.count(dzien)) return true;
    // A transaction of its own, before the batch's: creating a partition locks the whole
    // table briefly, and two hubs doing it inside their batches could wait on each other.
    const std::string n = nazwaPartycji(dzien);
    // FROM is inclusive and TO exclusive, so neighbouring days meet without overlap: day 1 takes
    // czas from msDnia up to just below 2 * msDnia. The lock lets one hub at a time make
    // partitions.
    const std::string sql = "BEGIN; SELECT pg_advisory_xact_lock(727201); CREATE TABLE IF NOT EXISTS " + n +
                            " PARTITION OF rekordy FOR VALUES FROM (" + std::to_string(dzien * msDnia) + ") TO (" +
                            std::to_string((dzien + 1) * msDnia) + "); CREATE UNIQUE INDEX IF NOT EXISTS " + n +
                            "_klucz ON " + n + " (rejestrator, seq); COMMIT";
    if (!baza_->skrypt(sql, b)) {
        baza_->wycofaj();
        return false;
    }
    // Straight into id_, not noweId_: the partition is committed already and stays even if the
    // batch is rolled back.
    id_.partycje.insert(dzien);
    return true;
}

// Adds one row inside the transaction of zapisz, both for odrzut entries and for records that
// clash with a stored one. The topic is limited to 512 and the start of the message to 256.
bool TMagazyn::odrzuc(const std::string& temat, const std::string& poczatek, const std::string& powod,
                      std::int64_t czas, BladBazy& b) {
    return baza_->wykonaj("INSERT INTO odrzucone (czas, temat, poczatek, powod) VALUES ($1, $2, $3, $4)",
                          {czas, bezpieczneBajty(temat, 512), bezpieczneBajty(poczatek, 256), powod}, b);
}

// Stores a batch whole or not at all, apart from partitions, which are committed before it. los
// gets one result for each rekord entry, in the batch's order, and is empty on failure. ciagleDo
// gives, by site and client, the seq through which nothing is missing. After a false the same
// batch can be handed in again.
bool TMagazyn::zapisz(const std::vector<Wpis>& wpisy, std::int64_t teraz, std::vector<Los>& los,
                      const std::map<std::pair<std::string, std::string>, std::uint64_t>& ciagleDo, BladBazy& b) {
    los.clear();
    noweId_ = {};
    noweOznaczone_.clear();
    if (pg()) {
        // The days of the batch's records get their partitions first.
        std::set<std::int64_t> dni;
        for (const Wpis& w : wpisy)
            if (w.rodzaj == Wpis::Rodzaj::rekord) {
                const std::int64_t c = w.rekord.czasMs;
                // Far means more than a day ahead of teraz or older than the retention; trzymajMs
                // of 0 sets no lower limit. Such records go to rekordy_odlegle, which has no
                // partitions. zapiszRekordy repeats this test and the two must agree: a record
                // bound for rekordy without its partition makes the insert fail.
                const bool odlegly = c > teraz + msDnia || (u_.trzymajMs > 0 && c < teraz - u_.trzymajMs);
                if (!odlegly) dni.insert(podloga(c, msDnia) / msDnia);
            }
        for (const std::int64_t d : dni)
            if (!partycja(d, b)) return false;
    }
    // The way out for every failure from poczatek on: the transaction goes back and with it the
    // ids and marks gathered in it, which would point to rows that no longer exist.
    auto blad = [&] {
        baza_->wycofaj();
        noweId_ = {};
        noweOznaczone_.clear();
        los.clear();
        return false;
    };
    if (!baza_->poczatek(b)) return blad();
    if (!zapiszRekordy(wpisy, teraz, los, b)) return blad();
    // The retained states in a fixed order, the last of each only: two hubs writing the same
    // rows take their locks in the same order.
    std::map<std::tuple<int, std::string, std::string>, const Wpis*> stany;
    // A later entry with the same kind, site and client or system replaces the earlier pointer, so
    // the last one in the batch wins. The pointers lead into wpisy, which does not change here.
    for (const Wpis& w : wpisy) {
        if (w.rodzaj == Wpis::Rodzaj::stanRejestratora || w.rodzaj == Wpis::Rodzaj::komunikaty)
            stany[{static_cast<int>(w.rodzaj), w.miejsce, w.klient}] = &w;
        else if (w.rodzaj == Wpis::Rodzaj::stanSystemu || w.rodzaj == Wpis::Rodzaj::alarm)
            stany[{static_cast<int>(w.rodzaj), w.miejsce, w.system}] = &w;
    }
    // Gaps, alarm events and rejects keep the order they came in, and the states follow in the
    // order of the map's key.
    std::vector<const Wpis*> kolejne;
    for (const Wpis& w : wpisy)
        if (w.rodzaj != Wpis::Rodzaj::stanRejestratora && w.rodzaj != Wpis::Rodzaj::komunikaty &&
            w.rodzaj != Wpis::Rodzaj::stanSystemu && w.rodzaj != Wpis::Rodzaj::alarm)
            kolejne.push_back(&w);
    for (const auto& [k, w] : stany) kolejne.push_back(w);
    bool odrzucone = false;
    for (const Wpis* wsk : kolejne) {
        const Wpis& w = *wsk;
        std::int64_t m = 0, r = 0, s = 0;
        switch (w.rodzaj) {
            case Wpis::Rodzaj::rekord: break;
            case Wpis::Rodzaj::luka:
                // Repeating a gap with the same bounds adds nothing, as (rejestrator, od_seq,
                // do_seq) is the key. A gap announced with other bounds becomes a row of its own,
                // and pokryte joins them when reading.
                if (!idMiejsca(w.miejsce, m, b) || !idRejestratora(m, w.klient, r, b) ||
                    !baza_->wykonaj("INSERT INTO luki (rejestrator, od_seq, do_seq, powod, zrodlo, czas) "
                                    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
                                    {r, w.od, w.do_, w.powod, w.zrodlo, w.odebrano}, b))
                    return blad();
                break;
            case Wpis::Rodzaj::stanRejestratora:
            case Wpis::Rodzaj::komunikaty: {
                const bool stan = w.rodzaj == Wpis::Rodzaj::stanRejestratora;
                // The update needs a row to change; idRejestratora creates it for a recorder whose
                // state arrives before its first record. idSystemu does the same for the states
                // below.
                if (!idMiejsca(w.miejsce, m, b) || !idRejestratora(m, w.klient, r, b) ||
                    !baza_->wykonaj(stan ? "UPDATE rejestratory SET stan = $2, stan_czas = $3 WHERE id = $1"
                                         : "UPDATE rejestratory SET komunikaty = $2, komunikaty_czas = $3 WHERE id = $1",
                                    {r, Parametr::tekstLubNic(w.tresc), w.odebrano}, b))
                    return blad();
                break;
            }
            case Wpis::Rodzaj::stanSystemu:
            case Wpis::Rodzaj::alarm:
                if (!idMiejsca(w.miejsce, m, b) || !idSystemu(m, w.system, s, b) ||
                    !baza_->wykonaj(w.rodzaj == Wpis::Rodzaj::alarm
                                        ? "UPDATE systemy SET alarm = $2, alarm_czas = $3 WHERE id = $1"
                                        : "UPDATE systemy SET stan = $2, stan_czas = $3 WHERE id = $1",
                                    {s, Parametr::tekstLubNic(w.tresc), w.odebrano}, b))
                    return blad();
                break;
            case Wpis::Rodzaj::zdarzenieAlarmu:
                // The table is unique on (system, tresc), so an event delivered twice leaves one
                // row, with the time of the first.
                if (!idMiejsca(w.miejsce, m, b) || !idSystemu(m, w.system, s, b) ||
                    !baza_->wykonaj("INSERT INTO zdarzenia_alarmow (system, czas, tresc) VALUES ($1, $2, $3) "
                                    "ON CONFLICT DO NOTHING",
                                    {s, w.odebrano, w.tresc}, b))
                    return blad();
                break;
            case Wpis::Rodzaj::odrzut:
                if (!odrzuc(w.temat, w.tresc, w.powod, w.odebrano, b)) return blad();
                odrzucone = true;
                break;
        }
    }
    // Keeps at most the najwiecejOdrzuconych newest by id: with a limit of 1000 and a highest id
    // of 1005, ids up to 5 go.
    if (odrzucone && !baza_->wykonaj("DELETE FROM odrzucone WHERE id <= (SELECT MAX(id) FROM odrzucone) - $1",
                                     {static_cast<std::int64_t>(najwiecejOdrzuconych)}, b))
        return blad();
    // In the same transaction as the records, so a rollback withdraws this mark as well. The
    // condition lets it only rise: a lower value from a hub that knows less changes nothing.
    for (const auto& [klucz, seq] : ciagleDo) {
        std::int64_t m = 0, r = 0;
        if (!idMiejsca(klucz.first, m, b) || !idRejestratora(m, klucz.second, r, b) ||
            !baza_->wykonaj("UPDATE rejestratory SET ciagle_do = $2 WHERE id = $1 AND ciagle_do < $2", {r, seq}, b))
            return blad();
    }
    if (!baza_->zatwierdz(b)) return blad();
    id_.scal(noweId_);
    noweId_ = {};
    oznaczone_.insert(noweOznaczone_.begin(), noweOznaczone_.end());
    noweOznaczone_.clear();
    // Marks of hours long computed are forgotten, so the set stays small.
    for (auto it = oznaczone_.begin(); it != oznaczone_.end();)
        it = it->second + msGodziny + zwlokaGodziny < teraz ? oznaczone_.erase(it) : std::next(it);
    return true;
}

// Decides the fate of each record. Those that a stored row or an earlier one of the batch covers
// are compared with it, the rest go to wstaw, and what wstaw could not confirm is read back and
// compared. Then come the rejects, each recorder's najwyzszy and the marks of the hours that
// changed. Needs the transaction of zapisz.
bool TMagazyn::zapiszRekordy(const std::vector<Wpis>& wpisy, std::int64_t teraz, std::vector<Los>& los, BladBazy& b) {
    // The batch's records with their recorder and system ids.
    std::vector<const Wpis*> rek;
    // rek, rej, sys and los run in parallel: index i is the same record in all four.
    std::vector<std::int64_t> rej, sys;
    for (const Wpis& w : wpisy) {
        if (w.rodzaj != Wpis::Rodzaj::rekord) continue;
        std::int64_t m = 0, r = 0, s = 0;
        if (!idMiejsca(w.miejsce, m, b) || !idRejestratora(m, w.klient, r, b) || !idSystemu(m, w.rekord.system, s, b))
            return false;
        rek.push_back(&w);
        rej.push_back(r);
        sys.push_back(s);
    }
    los.assign(rek.size(), Los::nowy);
    if (rek.empty()) return true;

    // A seq at or below the highest one stored may be stored already, in another partition
    // or among the far records: those are looked for first, by ranges of seq.
    std::map<std::int64_t, std::uint64_t> najwyzszy;
    for (const std::int64_t r : rej) najwyzszy[r] = 0;
    auto naNajwyzszy = [&](const TWiersz& w) { najwyzszy[w.liczba(0)] = static_cast<std::uint64_t>(w.liczba(1)); };
    if (pg()) {
        // One round trip for the batch's recorders.
        TTablica ids;
        for (const auto& [r, n] : najwyzszy) ids.liczba(r);
        if (!baza_->wykonaj("SELECT id, najwyzszy FROM rejestratory WHERE id = ANY($1::bigint[])",
                            {std::string_view(ids.koniec())}, naNajwyzszy, b))
            return false;
    } else {
        for (const auto& [r, n] : std::map<std::int64_t, std::uint64_t>(najwyzszy))
            if (!baza_->wykonaj("SELECT id, najwyzszy FROM rejestratory WHERE id = $1", {r}, naNajwyzszy, b)) return false;
    }
    std::map<std::pair<std::int64_t, std::uint64_t>, std::size_t> wPorcji;  // (recorder, seq) -> first of the batch
    std::map<std::pair<std::int64_t, std::uint64_t>, RekordOdczytany> zapisane;
    std::map<std::int64_t, std::vector<std::uint64_t>> stare;
    // With najwyzszy at 100, seqs 99 and 100 are looked up and 101 is not, so a recorder that
    // simply carries on costs no query here.
    for (std::size_t i = 0; i < rek.size(); ++i)
        if (rek[i]->rekord.seq <= najwyzszy[rej[i]]) stare[rej[i]].push_back(rek[i]->rekord.seq);
    // The tenth column tells the table, 0 for rekordy and 1 for rekordy_odlegle. czytaj takes the
    // columns by position, so both halves and czytaj must be changed together.
    const std::string sqlZakresu = std::string("SELECT seq, czas, przesuniecie, wartosci, jednostki, bateria, temperatura, "
                                               "blad, system, 0, odebrano FROM rekordy WHERE rejestrator = $1 AND seq BETWEEN $2 AND $3 "
                                               "UNION ALL SELECT seq, czas, przesuniecie, wartosci, jednostki, bateria, "
                                               "temperatura, blad, system, 1, odebrano FROM rekordy_odlegle WHERE rejestrator = $1 "
                                               "AND seq BETWEEN $2 AND $3");
    auto czytaj = [&](std::int64_t r) {
        return [&zapisane, r](const TWiersz& w) {
            RekordOdczytany o;
            o.seq = static_cast<std::uint64_t>(w.liczba(0));
            o.czasMs = w.liczba(1);
            o.przesuniecieS = static_cast<int>(w.liczba(2));
            o.wartosci.assign(w.tekst(3));
            if (!w.pusty(4)) o.jednostki.assign(w.tekst(4));
            if (!w.pusty(5)) o.bateria.assign(w.tekst(5));
            if (!w.pusty(6)) o.temperatura.assign(w.tekst(6));
            if (!w.pusty(7)) o.blad.assign(w.tekst(7));
            // The system's id as text, not its name; porownaj compares it in that form.
            o.system = std::to_string(w.liczba(8));
            o.odlegly = w.liczba(9) != 0;
            o.odebrano = w.liczba(10);
            zapisane[{r, o.seq}] = std::move(o);
        };
    };
    for (auto& [r, seqi] : stare) {
        std::sort(seqi.begin(), seqi.end());
        // Sorted seqs at most 1000 apart share one query: 5, 6, 900 and 5000 give the ranges 5 to
        // 900 and 5000 to 5000. Other rows inside a range are read too and go unused.
        for (std::size_t i = 0; i < seqi.size();) {
            std::size_t k = i;
            while (k + 1 < seqi.size() && seqi[k + 1] - seqi[k] <= 1000) ++k;
            if (!baza_->wykonaj(sqlZakresu, {r, seqi[i], seqi[k]}, czytaj(r), b)) return false;
            i = k + 1;
        }
    }

    // What is left goes in; what the database then refuses as already there (another hub
    // stored it meanwhile) is compared like the rest.
    std::vector<const Wpis*> doWstawienia;
    std::vector<std::int64_t> wRej, wSys;
    std::vector<bool> odlegle;
    std::vector<std::size_t> gdzie;
    // The same content under the same system is a repeat; any difference makes it inny, which is
    // later written to odrzucone while the stored row stays.
    auto porownaj = [&](std::size_t i, const RekordOdczytany& o) {
        los[i] = takiSam(rek[i]->rekord, o) && o.system == std::to_string(sys[i]) ? Los::powtorzony : Los::inny;
    };
    for (std::size_t i = 0; i < rek.size(); ++i) {
        // A stored row is checked before the batch's own records, so both copies of a seq sent
        // twice are compared with what the database holds.
        const auto klucz = std::make_pair(rej[i], rek[i]->rekord.seq);
        const auto z = zapisane.find(klucz);
        if (z != zapisane.end()) {
            porownaj(i, z->second);
            continue;
        }
        const auto p = wPorcji.find(klucz);
        if (p != wPorcji.end()) {
            // The first of the batch is not in the database yet, so it is put into the shape of a
            // read row for porownaj, with its system as the id, as czytaj does.
            const RekordHub& pierwszy = rek[p->second]->rekord;
            RekordOdczytany o;
            o.czasMs = pierwszy.czasMs;
            o.przesuniecieS = pierwszy.przesuniecieS;
            o.wartosci = pierwszy.wartosci;
            o.jednostki = pierwszy.jednostki;
            o.bateria = pierwszy.bateria;
            o.temperatura = pierwszy.temperatura;
            o.blad = pierwszy.blad;
            o.system = std::to_string(sys[p->second]);
            porownaj(i, o);
            continue;
        }
        wPorcji[klucz] = i;
        const std::int64_t c = rek[i]->rekord.czasMs;
        const bool odlegly = c > teraz + msDnia || (u_.trzymajMs > 0 && c < teraz - u_.trzymajMs);
        doWstawienia.push_back(rek[i]);
        wRej.push_back(rej[i]);
        wSys.push_back(sys[i]);
        odlegle.push_back(odlegly);
        gdzie.push_back(i);
        if (odlegly) los[i] = Los::odlegly;
    }
    std::vector<bool> wstawione;
    if (!wstaw(doWstawienia, wRej, wSys, odlegle, teraz, wstawione, b)) return false;
    for (std::size_t k = 0; k < doWstawienia.size(); ++k) {
        if (wstawione[k]) continue;
        const std::int64_t r = wRej[k];
        const std::uint64_t seq = doWstawienia[k]->rekord.seq;
        // Read now, in both tables, because the row may have come after the first look, or its seq
        // was above najwyzszy and was not looked for.
        if (!baza_->wykonaj(sqlZakresu, {r, seq, seq}, czytaj(r), b)) return false;
        const auto z = zapisane.find({r, seq});
        if (z == zapisane.end()) {
            // A refusal without a visible row cannot be explained, and calling the record stored
            // would lose it; the error rolls the batch back.
            b = {true, "rekord seq " + std::to_string(seq) + " ani nie wstawiony, ani nie znaleziony"};
            return false;
        }
        // The row this batch put in itself: the same, received at the same moment.
        if (z->second.odebrano == doWstawienia[k]->odebrano && takiSam(doWstawienia[k]->rekord, z->second) &&
            z->second.system == std::to_string(wSys[k]))
            continue;
        porownaj(gdzie[k], z->second);
    }

    // The refused ones, and the recorders' highest seq.
    std::map<std::int64_t, std::uint64_t> najwyzszyPorcji;
    std::set<std::pair<std::int64_t, std::int64_t>> godziny;
    for (std::size_t i = 0; i < rek.size(); ++i) {
        // Repeated, far and conflicting records count towards the highest seq as well: najwyzszy
        // marks from where on a seq needs no lookup, in either table.
        auto& n = najwyzszyPorcji[rej[i]];
        n = std::max(n, rek[i]->rekord.seq);
        if (los[i] == Los::inny) {
            const Wpis& w = *rek[i];
            if (!odrzuc(w.temat, w.tresc,
                        "seq " + std::to_string(w.rekord.seq) + " rejestratora " + w.klient +
                            " już zapisany z innym czasem lub wartościami",
                        w.odebrano, b))
                return false;
        }
        // Only new rows in rekordy change an hourly result. Repeats add nothing, and
        // przeliczGodzine does not read the far table.
        if (los[i] == Los::nowy) {
            const std::int64_t godzina = podloga(rek[i]->rekord.czasMs, msGodziny);
            const auto klucz = std::make_pair(sys[i], godzina);
            // One mark is enough while the hour is still running. For the hour 12:00, a batch at
            // 12:30 marks it and one at 12:40 skips it; from 12:55 on (13:00 <= teraz + 5 min)
            // each batch with new records for it marks it again, because the mark may be used up
            // and deleted before this batch commits.
            if (!oznaczone_.count(klucz) || godzina + msGodziny <= teraz + zapasOznaczenia) godziny.insert(klucz);
        }
    }
    if (pg()) {
        // The recorders' marks and the hours in one statement each.
        TTablica r, n, s, g;
        // unnest pairs the arrays by position, so r and n are filled in the same step, and
        // likewise s and g. Empty arrays give no rows, and the update then changes nothing.
        for (const auto& [rr, nn] : najwyzszyPorcji)
            if (nn > najwyzszy[rr]) r.liczba(rr), n.liczba(static_cast<std::int64_t>(nn));
        for (const auto& [ss, gg] : godziny) s.liczba(ss), g.liczba(gg);
        // najwyzszy only rises, even if another hub raised it after it was read above. wersja
        // grows with each marking, which is how przeliczGodziny notices records that came while it
        // was computing.
        if (!baza_->wykonaj("UPDATE rejestratory k SET najwyzszy = u.n FROM unnest($1::bigint[], $2::bigint[]) AS u(id, n) "
                            "WHERE k.id = u.id AND k.najwyzszy < u.n",
                            {std::string_view(r.koniec()), std::string_view(n.koniec())}, b) ||
            (!godziny.empty() &&
             !baza_->wykonaj("INSERT INTO do_przeliczenia (system, godzina, wersja) SELECT s, g, 1 FROM "
                             "unnest($1::bigint[], $2::bigint[]) AS u(s, g) "
                             "ON CONFLICT (system, godzina) DO UPDATE SET wersja = do_przeliczenia.wersja + 1",
                             {std::string_view(s.koniec()), std::string_view(g.koniec())}, b)))
            return false;
    } else {
        for (const auto& [r, n] : najwyzszyPorcji)
            if (n > najwyzszy[r] &&
                !baza_->wykonaj("UPDATE rejestratory SET najwyzszy = $2 WHERE id = $1 AND najwyzszy < $2", {r, n}, b))
                return false;
        for (const auto& [s, godzina] : godziny)
            if (!baza_->wykonaj("INSERT INTO do_przeliczenia (system, godzina, wersja) VALUES ($1, $2, 1) "
                                "ON CONFLICT (system, godzina) DO UPDATE SET wersja = do_przeliczenia.wersja + 1",
                                {s, godzina}, b))
                return false;
    }
    // Not into oznaczone_ yet: after a rollback the row in do_przeliczenia would be missing, and
    // the hour would be taken as marked.
    noweOznaczone_.insert(godziny.begin(), godziny.end());
    return true;
}

// Inserts the given records and says in wstawione which surely went in. For SQLite that is exact;
// for PostgreSQL false can also mean a row that did go in beside one that did not. The input
// vectors are parallel, and the values follow kolumnyRekordu with powod as the twelfth.
bool TMagazyn::wstaw(const std::vector<const Wpis*>& rekordy, const std::vector<std::int64_t>& rej,
                     const std::vector<std::int64_t>& sys, const std::vector<bool>& odlegle, std::int64_t teraz,
                     std::vector<bool>& wstawione, BladBazy& b) {
    wstawione.assign(rekordy.size(), false);
    // Tells the two kinds of far record apart; for the others its result is not sent.
    const auto powod = [&](std::size_t i) { return rekordy[i]->rekord.czasMs > teraz ? "przyszlosc" : "przeszlosc"; };
    if (!pg()) {
        // In process: one prepared statement per row, and whether it took the row.
        static const std::string zwykly = std::string("INSERT INTO rekordy (") + kolumnyRekordu +
                                          ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT DO NOTHING";
        static const std::string odlegly = std::string("INSERT INTO rekordy_odlegle (") + kolumnyRekordu +
                                           ", powod) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
                                           "ON CONFLICT DO NOTHING";
        std::vector<Parametr> p;
        p.reserve(12);
        for (std::size_t i = 0; i < rekordy.size(); ++i) {
            const RekordHub& r = rekordy[i]->rekord;
            // assign empties p first, so the powod of a far record does not carry over into the
            // next row.
            p.assign({rej[i], r.seq, r.czasMs, r.przesuniecieS, sys[i], r.wartosci, Parametr::tekstLubNic(r.jednostki),
                      Parametr::tekstLubNic(r.bateria), Parametr::tekstLubNic(r.temperatura),
                      Parametr::tekstLubNic(r.blad), rekordy[i]->odebrano});
            if (odlegle[i]) p.emplace_back(powod(i));
            if (!baza_->wykonaj(odlegle[i] ? odlegly : zwykly, p, b)) return false;
            wstawione[i] = baza_->zmienione() > 0;
        }
        return true;
    }
    // PostgreSQL: the whole batch in one statement per table, as arrays unnested.
    for (const bool doOdleglych : {false, true}) {
        // One array per column; each record adds one element to every one of them, a NULL where an
        // optional text is empty, so that row n is element n throughout.
        TTablica kol[12];
        std::vector<std::size_t> ktore;
        for (std::size_t i = 0; i < rekordy.size(); ++i) {
            if (odlegle[i] != doOdleglych) continue;
            const RekordHub& r = rekordy[i]->rekord;
            kol[0].liczba(rej[i]);
            kol[1].liczba(static_cast<std::int64_t>(r.seq));
            kol[2].liczba(r.czasMs);
            kol[3].liczba(r.przesuniecieS);
            kol[4].liczba(sys[i]);
            kol[5].tekst(r.wartosci, false);
            kol[6].tekst(r.jednostki, r.jednostki.empty());
            kol[7].tekst(r.bateria, r.bateria.empty());
            kol[8].tekst(r.temperatura, r.temperatura.empty());
            kol[9].tekst(r.blad, r.blad.empty());
            kol[10].liczba(rekordy[i]->odebrano);
            kol[11].tekst(powod(i), false);
            ktore.push_back(i);
        }
        if (ktore.empty()) continue;
        std::vector<Parametr> p;
        std::vector<std::string> teksty;
        teksty.reserve(12);
        // rekordy has no powod column, so the twelfth array is left out for it.
        for (int k = 0; k < (doOdleglych ? 12 : 11); ++k) teksty.push_back(kol[k].koniec());
        for (const std::string& t : teksty) p.emplace_back(std::string_view(t));
        const std::string sql =
            doOdleglych
                ? std::string("INSERT INTO rekordy_odlegle (") + kolumnyRekordu +
                      ", powod) SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::bigint[], $4::int[], $5::bigint[], "
                      "$6::text[], $7::text[], $8::text[], $9::text[], $10::text[], $11::bigint[], $12::text[]) "
                      "ON CONFLICT DO NOTHING"
                : std::string("INSERT INTO rekordy (") + kolumnyRekordu +
                      ") SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::bigint[], $4::int[], $5::bigint[], "
                      "$6::text[], $7::text[], $8::text[], $9::text[], $10::text[], $11::bigint[]) "
                      "ON CONFLICT DO NOTHING";
        if (!baza_->wykonaj(sql, p, b)) return false;
        // All in: the common case. Otherwise another hub stored some meanwhile, and every
        // record of the batch is compared with what the table holds (ours compare equal).
        const bool wszystkie = baza_->zmienione() == static_cast<std::int64_t>(ktore.size());
        // The count does not say which rows were left out: with 498 of 500 taken, all 500 are
        // given as false and zapiszRekordy looks each one up.
        for (const std::size_t i : ktore) wstawione[i] = wszystkie;
    }
    return true;
}

bool TMagazyn::rejestratory(std::vector<Rejestrator>& wynik, BladBazy& b) {
    wynik.clear();
    return baza_->wykonaj(
        "SELECT k.id, m.nazwa, k.klient, k.najwyzszy, k.ciagle_do, k.stan FROM rejestratory k "
        "JOIN miejsca m ON m.id = k.miejsce ORDER BY k.id",
        {},
        [&](const TWiersz& w) {
            Rejestrator r;
            r.id = w.liczba(0);
            r.miejsce.assign(w.tekst(1));
            r.klient.assign(w.tekst(2));
            r.najwyzszy = static_cast<std::uint64_t>(w.liczba(3));
            r.ciagleDo = static_cast<std::uint64_t>(w.liczba(4));
            if (!w.pusty(5)) r.stan.assign(w.tekst(5));
            wynik.push_back(std::move(r));
        },
        b);
}

// Tells which parts of od to do_ are accounted for, by records in either table or by announced
// gaps, as sorted ranges that neither overlap nor touch. What lies between them is missing.
// Creates nothing, unlike idRejestratora.
bool TMagazyn::pokryte(const std::string& miejsce, const std::string& klient, std::uint64_t od, std::uint64_t do_,
                       std::vector<std::pair<std::uint64_t, std::uint64_t>>& zakresy, BladBazy& b) {
    zakresy.clear();
    std::int64_t r = 0;
    if (!baza_->wykonaj("SELECT k.id FROM rejestratory k JOIN miejsca m ON m.id = k.miejsce WHERE m.nazwa = $1 AND k.klient = $2",
                        {miejsce, klient}, [&](const TWiersz& w) { r = w.liczba(0); }, b))
        return false;
    // An unknown recorder is no error: nothing is covered, so zakresy stays empty.
    if (r == 0) return true;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> z;
    if (!baza_->wykonaj("SELECT seq FROM rekordy WHERE rejestrator = $1 AND seq BETWEEN $2 AND $3 "
                        "UNION ALL SELECT seq FROM rekordy_odlegle WHERE rejestrator = $1 AND seq BETWEEN $2 AND $3",
                        {r, od, do_},
                        [&](const TWiersz& w) {
                            const auto s = static_cast<std::uint64_t>(w.liczba(0));
                            z.emplace_back(s, s);
                        },
                        b) ||
        !baza_->wykonaj("SELECT od_seq, do_seq FROM luki WHERE rejestrator = $1 AND do_seq >= $2 AND od_seq <= $3",
                        {r, od, do_},
                        [&](const TWiersz& w) {
                            // A gap may reach beyond the question: 5 to 50, when 10 to 20 is asked
                            // for, is cut to 10 to 20.
                            z.emplace_back(std::max(od, static_cast<std::uint64_t>(w.liczba(0))),
                                           std::min(do_, static_cast<std::uint64_t>(w.liczba(1))));
                        },
                        b))
        return false;
    std::sort(z.begin(), z.end());
    for (const auto& p : z) {
        // The + 1 joins neighbours, and the max keeps the longer end when a range lies inside the
        // last one. From 3-3, 4-4, 6-9 and 8-8 come 3-4 and 6-9. It needs the sorting above.
        if (!zakresy.empty() && p.first <= zakresy.back().second + 1) zakresy.back().second = std::max(zakresy.back().second, p.second);
        else zakresy.push_back(p);
    }
    return true;
}

// Computes one system's hour per label from all its rows in rekordy, never by adding to an earlier
// result, so it can be repeated. Deleting first removes labels that no longer occur. Must run in
// the caller's transaction, or readers could see the hour empty.
bool TMagazyn::przeliczGodzine(std::int64_t system, std::int64_t godzina, BladBazy& b) {
    struct Suma {
        double min = 0, max = 0, suma = 0;
        std::int64_t n = 0;
    };
    std::map<std::string, Suma> sumy;
    std::vector<std::pair<std::string, std::string>> pary;
    if (!baza_->wykonaj("SELECT wartosci FROM rekordy WHERE system = $1 AND czas >= $2 AND czas < $3",
                        {system, godzina, godzina + msGodziny},
                        [&](const TWiersz& w) {
                            if (!paryWartosci(w.tekst(0), pary)) return;
                            for (const auto& [etykieta, tekst] : pary) {
                                double v;
                                // A value that is empty or not a number is left out of liczba too,
                                // so it does not pull the mean down.
                                if (tekst.empty() || !liczbaTekstu(tekst, v)) continue;
                                Suma& s = sumy[etykieta];
                                // The first value sets both bounds; the initial 0 would otherwise
                                // win over readings that are all above or all below it.
                                if (s.n == 0 || v < s.min) s.min = v;
                                if (s.n == 0 || v > s.max) s.max = v;
                                s.suma += v;
                                ++s.n;
                            }
                        },
                        b) ||
        !baza_->wykonaj("DELETE FROM godzinowe WHERE system = $1 AND godzina = $2", {system, godzina}, b))
        return false;
    for (const auto& [etykieta, s] : sumy) {
        // Doubles go as text: the shortest form that reads back the same.
        char t[3][32];
        std::snprintf(t[0], sizeof t[0], "%.17g", s.min);
        // n is at least 1: an entry in sumy is made only along with its first value.
        std::snprintf(t[1], sizeof t[1], "%.17g", s.suma / static_cast<double>(s.n));
        std::snprintf(t[2], sizeof t[2], "%.17g", s.max);
        if (!baza_->wykonaj(pg() ? "INSERT INTO godzinowe (system, etykieta, godzina, minimum, srednia, maksimum, liczba) "
                                   "VALUES ($1, $2, $3, $4::double precision, $5::double precision, $6::double precision, $7)"
                                 : "INSERT INTO godzinowe (system, etykieta, godzina, minimum, srednia, maksimum, liczba) "
                                   "VALUES ($1, $2, $3, CAST($4 AS REAL), CAST($5 AS REAL), CAST($6 AS REAL), $7)",
                            {system, etykieta, godzina, std::string_view(t[0]), std::string_view(t[1]),
                             std::string_view(t[2]), s.n},
                            b))
            return false;
    }
    return true;
}

// Works off at most najwiecej marks, oldest hour first, and puts their number in policzone,
// counting also those removed without computing. Each hour has its own transaction, so hours done
// before a failure stay done.
bool TMagazyn::przeliczGodziny(std::int64_t teraz, int najwiecej, int& policzone, BladBazy& b) {
    policzone = 0;
    struct Znak {
        std::int64_t system, godzina, wersja;
    };
    std::vector<Znak> znaki;
    // An hour is ready once teraz is past its end by zwlokaGodziny: 12:00 is taken from 13:10 on.
    if (!baza_->wykonaj("SELECT system, godzina, wersja FROM do_przeliczenia WHERE godzina <= $1 ORDER BY godzina LIMIT $2",
                        {teraz - msGodziny - zwlokaGodziny, najwiecej},
                        [&](const TWiersz& w) { znaki.push_back({w.liczba(0), w.liczba(1), w.liczba(2)}); }, b))
        return false;
    for (const Znak& z : znaki) {
        // An hour that retention has begun to take would come out of fewer records than it
        // had: it keeps the rows it has.
        const bool zaStara = u_.trzymajMs > 0 && z.godzina < teraz - u_.trzymajMs;
        const bool bezGodzinowych = u_.trzymajGodzinoweMs > 0 && z.godzina + msGodziny < teraz - u_.trzymajGodzinoweMs;
        if (!baza_->poczatek(b)) return false;
        // The mark is deleted by its wersja as well. If a batch raised it from 3 to 4 after the
        // marks were read, the delete for 3 finds nothing, the mark stays and a later call
        // computes the hour again with the new records. An hour too old to compute just loses its
        // mark.
        if ((!zaStara && !bezGodzinowych && !przeliczGodzine(z.system, z.godzina, b)) ||
            !baza_->wykonaj("DELETE FROM do_przeliczenia WHERE system = $1 AND godzina = $2 AND wersja = $3",
                            {z.system, z.godzina, z.wersja}, b) ||
            !baza_->zatwierdz(b)) {
            baza_->wycofaj();
            return false;
        }
        ++policzone;
    }
    return true;
}

// Deletes what is past the two limits; a limit of 0 keeps everything. usuniete counts records,
// near and far, but not alarm events or hourly rows. No transaction spans the steps: after a
// failure, what was deleted stays deleted.
bool TMagazyn::retencja(std::int64_t teraz, std::int64_t& usuniete, BladBazy& b) {
    usuniete = 0;
    auto usun = [&](const std::string& sql, const std::vector<Parametr>& p) {
        // PostgreSQL counts the deleted rows through RETURNING in the same statement. SQLite's
        // changes() tells of the last change on the connection, so it has to be asked right after
        // the delete.
        if (pg()) {
            return baza_->wykonaj("WITH u AS (" + sql + " RETURNING 1) SELECT count(*) FROM u", p,
                                  [&](const TWiersz& w) { usuniete += w.liczba(0); }, b);
        }
        return baza_->wykonaj(sql, p, b) &&
               baza_->wykonaj("SELECT changes()", {}, [&](const TWiersz& w) { usuniete += w.liczba(0); }, b);
    };
    if (u_.trzymajMs > 0) {
        const std::int64_t granica = teraz - u_.trzymajMs;
        if (pg()) {
            // Whole days older than the limit go as partitions; the day the limit falls in loses its older rows.
            std::vector<std::string> partycje;
            if (!baza_->wykonaj("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                                "WHERE i.inhparent = 'rekordy'::regclass",
                                {}, [&](const TWiersz& w) { partycje.emplace_back(w.tekst(0)); }, b))
                return false;
            for (const std::string& n : partycje) {
                int r, m, d;
                if (std::sscanf(n.c_str(), "rekordy_p%4d%2d%2d", &r, &m, &d) != 3) continue;
                std::int64_t od = 0;
                int przes = 0;
                bool maP = false;
                char iso[16];
                std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", r, m, d);
                if (!czytajCzasIso(iso, od, przes, maP)) continue;
                // The partition ends before od + msDnia, so even at equality every row in it is
                // older than granica and the table can go as a whole.
                if (od + msDnia <= granica) {
                    std::int64_t ile = 0;
                    if (!baza_->wykonaj("SELECT count(*) FROM " + n, {}, [&](const TWiersz& w) { ile = w.liczba(0); }, b) ||
                        !baza_->skrypt("DROP TABLE IF EXISTS " + n, b))
                        return false;
                    usuniete += ile;
                    // Forgotten, so that partycja creates the table again should a record of that
                    // day still be stored.
                    id_.partycje.erase(od / msDnia);
                } else if (od < granica) {
                    if (!usun("DELETE FROM " + n + " WHERE czas < $1", {granica})) return false;
                }
            }
        } else {
            // One delete per system, so that the index on (system, czas) can serve it; no index of
            // rekordy begins with czas.
            std::vector<std::int64_t> systemy;
            if (!baza_->wykonaj("SELECT id FROM systemy", {}, [&](const TWiersz& w) { systemy.push_back(w.liczba(0)); }, b))
                return false;
            for (const std::int64_t s : systemy)
                if (!usun("DELETE FROM rekordy WHERE system = $1 AND czas < $2", {s, granica})) return false;
        }
        // Far records from the future stay until their own time falls behind granica.
        if (!usun("DELETE FROM rekordy_odlegle WHERE czas < $1", {granica}) ||
            !baza_->wykonaj("DELETE FROM zdarzenia_alarmow WHERE czas < $1", {granica}, b))
            return false;
    }
    if (u_.trzymajGodzinoweMs > 0 &&
        !baza_->wykonaj("DELETE FROM godzinowe WHERE godzina < $1", {teraz - u_.trzymajGodzinoweMs}, b))
        return false;
    return true;
}

// Read only, unlike idSystemu: a question about an unknown system leaves no row behind. jest tells
// that case from a failed query, which returns false.
bool TMagazyn::znajdzId(const std::string& miejsce, const std::string& system, std::int64_t& id, bool& jest,
                        BladBazy& b) {
    jest = false;
    return baza_->wykonaj("SELECT s.id FROM systemy s JOIN miejsca m ON m.id = s.miejsce WHERE m.nazwa = $1 AND s.nazwa = $2",
                          {miejsce, system},
                          [&](const TWiersz& w) {
                              id = w.liczba(0);
                              jest = true;
                          },
                          b);
}

bool TMagazyn::miejsca(std::vector<std::string>& wynik, BladBazy& b) {
    wynik.clear();
    return baza_->wykonaj("SELECT nazwa FROM miejsca ORDER BY nazwa", {},
                          [&](const TWiersz& w) { wynik.emplace_back(w.tekst(0)); }, b);
}

bool TMagazyn::systemy(const std::string& miejsce, std::vector<std::string>& wynik, BladBazy& b) {
    wynik.clear();
    return baza_->wykonaj("SELECT s.nazwa FROM systemy s JOIN miejsca m ON m.id = s.miejsce WHERE m.nazwa = $1 ORDER BY s.nazwa",
                          {miejsce}, [&](const TWiersz& w) { wynik.emplace_back(w.tekst(0)); }, b);
}

// Gives the records of one system from both tables, from odMs to doMs with both ends included, by
// time and then seq. An unknown system gives none and still returns true.
bool TMagazyn::rekordyZakresu(const std::string& miejsce, const std::string& system, std::int64_t odMs,
                              std::int64_t doMs, const std::function<void(const RekordOdczytany&)>& naRekord,
                              BladBazy& b) {
    std::int64_t s = 0;
    bool jest = false;
    if (!znajdzId(miejsce, system, s, jest, b)) return false;
    if (!jest) return true;
    // One object is filled anew for every row, so naRekord must copy what it wants to keep.
    RekordOdczytany o;
    o.system = system;
    return baza_->wykonaj(
        "SELECT seq, czas, przesuniecie, wartosci, jednostki, bateria, temperatura, blad, 0 FROM rekordy "
        "WHERE system = $1 AND czas BETWEEN $2 AND $3 UNION ALL "
        "SELECT seq, czas, przesuniecie, wartosci, jednostki, bateria, temperatura, blad, 1 FROM rekordy_odlegle "
        "WHERE system = $1 AND czas BETWEEN $2 AND $3 ORDER BY 2, 1",
        {s, odMs, doMs},
        [&](const TWiersz& w) {
            o.seq = static_cast<std::uint64_t>(w.liczba(0));
            o.czasMs = w.liczba(1);
            o.przesuniecieS = static_cast<int>(w.liczba(2));
            o.wartosci.assign(w.tekst(3));
            // A null has to empty the field, or the text of the row before would show up in this
            // one.
            o.jednostki.assign(w.pusty(4) ? std::string_view{} : w.tekst(4));
            o.bateria.assign(w.pusty(5) ? std::string_view{} : w.tekst(5));
            o.temperatura.assign(w.pusty(6) ? std::string_view{} : w.tekst(6));
            o.blad.assign(w.pusty(7) ? std::string_view{} : w.tekst(7));
            o.odlegly = w.liczba(8) != 0;
            naRekord(o);
        },
        b);
}

// The values of one label over time, from both tables, ends included. The stored JSON of each
// record is searched here, since labels have no column of their own.
bool TMagazyn::historiaKanalu(const std::string& miejsce, const std::string& system, const std::string& etykieta,
                              std::int64_t odMs, std::int64_t doMs, std::vector<PunktKanalu>& wynik, BladBazy& b) {
    wynik.clear();
    std::int64_t s = 0;
    bool jest = false;
    if (!znajdzId(miejsce, system, s, jest, b)) return false;
    if (!jest) return true;
    PunktKanalu p;
    return baza_->wykonaj(
        "SELECT czas, przesuniecie, wartosci FROM rekordy WHERE system = $1 AND czas BETWEEN $2 AND $3 UNION ALL "
        "SELECT czas, przesuniecie, wartosci FROM rekordy_odlegle WHERE system = $1 AND czas BETWEEN $2 AND $3 ORDER BY 1",
        {s, odMs, doMs},
        [&](const TWiersz& w) {
            // Records without the label give no point; a label stored as null gives one with an
            // empty wartosc.
            if (!wartoscEtykiety(w.tekst(2), etykieta, p.wartosc)) return;
            p.czasMs = w.liczba(0);
            p.przesuniecieS = static_cast<int>(w.liczba(1));
            wynik.push_back(p);
        },
        b);
}

// The last record of each system of the site, by time and then seq. A system with nothing in
// rekordy is missing from wynik. Far records are not considered, so one with a clock far ahead
// cannot pass for the newest.
bool TMagazyn::najnowsze(const std::string& miejsce, std::vector<RekordOdczytany>& wynik, BladBazy& b) {
    wynik.clear();
    std::vector<std::pair<std::int64_t, std::string>> systemy;
    if (!baza_->wykonaj("SELECT s.id, s.nazwa FROM systemy s JOIN miejsca m ON m.id = s.miejsce WHERE m.nazwa = $1 "
                        "ORDER BY s.nazwa",
                        {miejsce}, [&](const TWiersz& w) { systemy.emplace_back(w.liczba(0), std::string(w.tekst(1))); }, b))
        return false;
    for (const auto& [id, nazwa] : systemy) {
        if (!baza_->wykonaj("SELECT seq, czas, przesuniecie, wartosci, jednostki, bateria, temperatura, blad FROM rekordy "
                            "WHERE system = $1 ORDER BY czas DESC, seq DESC LIMIT 1",
                            {id},
                            [&, n = nazwa](const TWiersz& w) {
                                RekordOdczytany o;
                                o.system = n;
                                o.seq = static_cast<std::uint64_t>(w.liczba(0));
                                o.czasMs = w.liczba(1);
                                o.przesuniecieS = static_cast<int>(w.liczba(2));
                                o.wartosci.assign(w.tekst(3));
                                o.jednostki.assign(w.pusty(4) ? std::string_view{} : w.tekst(4));
                                o.bateria.assign(w.pusty(5) ? std::string_view{} : w.tekst(5));
                                o.temperatura.assign(w.pusty(6) ? std::string_view{} : w.tekst(6));
                                o.blad.assign(w.pusty(7) ? std::string_view{} : w.tekst(7));
                                wynik.push_back(std::move(o));
                            },
                            b))
            return false;
    }
    return true;
}

}  // namespace qd72::hub
