/*
 * Reads alarm rules from text, follows the channels of each logger against them, and words the
 * resulting events in Polish and in JSON. czytajAlarmy yields rules and line errors; TAlarmy takes
 * the rules and finds, on a label's first appearance, the rule it falls under. From then on ocen
 * compares each record with the remembered state and appends an event only where a level changes,
 * while cisza does the same for a logger falling silent. aktywne and poziom read that state
 * without changing it. Names stay in Windows-1250 throughout and become UTF-8 only on their way
 * into a text.
 */
#include "recording/alarmy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "files/kodowanie.h"
#include "files/plik.h"
#include "logger/liczby.h"
#include "logger/tekst.h"

namespace qd72 {

namespace {

// The columns are views into linia, so the caller's buffer must outlive them. A run of spaces and
// tabs counts as one separator.
std::vector<std::string_view> kolumny(std::string_view linia) {
    std::vector<std::string_view> k;
    std::size_t i = 0;
    while (i < linia.size()) {
        while (i < linia.size() && (linia[i] == ' ' || linia[i] == '\t')) ++i;
        const std::size_t p = i;
        while (i < linia.size() && linia[i] != ' ' && linia[i] != '\t') ++i;
        // Blanks at the end of the line leave i == p; without the test they would add an empty
        // column.
        if (i > p) k.push_back(linia.substr(p, i - p));
    }
    return k;
}

// to_chars gives the shortest digits that read back as the same double, with a dot whatever the
// locale. It would write NaN as "nan", so liczbaJsonu filters that out before calling.
std::string liczbaTekstem(double v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// A high side: enters at v > level, stays down to level - h. NaN levels never match.
// R: a rule, or a channel's state holding its rule's levels.
template <class R>
PoziomAlarmu poziomWysoko(double v, PoziomAlarmu teraz, const R& r) {
    // With alarm 80 and hysteresis 2 the alarm is entered at 80.1, still holds at 78 and is left
    // at 77.9. The value 80 itself does not enter it.
    if (v > r.alarmWysoko || (teraz == PoziomAlarmu::alarm && v >= r.alarmWysoko - r.histereza))
        return PoziomAlarmu::alarm;
    // Any level but brak holds the warning, so a channel coming down from the alarm gets the same
    // hysteresis here. With warning 70 and hysteresis 2, a fall from the alarm straight to 68.5
    // ends in the warning, not in nothing.
    if (v > r.ostrzezenieWysoko || (teraz != PoziomAlarmu::brak && v >= r.ostrzezenieWysoko - r.histereza))
        return PoziomAlarmu::ostrzezenie;
    return PoziomAlarmu::brak;
}

// The mirror of poziomWysoko: enters below the level and stays up to level + h.
template <class R>
PoziomAlarmu poziomNisko(double v, PoziomAlarmu teraz, const R& r) {
    if (v < r.alarmNisko || (teraz == PoziomAlarmu::alarm && v <= r.alarmNisko + r.histereza))
        return PoziomAlarmu::alarm;
    if (v < r.ostrzezenieNisko || (teraz != PoziomAlarmu::brak && v <= r.ostrzezenieNisko + r.histereza))
        return PoziomAlarmu::ostrzezenie;
    return PoziomAlarmu::brak;
}

// A unit of the last of so many decimals: a value shown rounded lies at most half of it
// from its float, and the other half covers the rounding of the comparison itself.
double jednostka(std::int32_t przecinek) {
    // A count of decimals outside 0 to 5 is clamped, so the table is never read out of its bounds.
    static constexpr double j[6] = {1, 0.1, 0.01, 0.001, 0.0001, 0.00001};
    return j[std::clamp(przecinek, 0, 5)];
}

// Gives the rule's own level for a side; silence has no threshold and gets RegulaAlarmu::brak. Any
// p other than alarm gives the warning level, so callers pass a real level, not brak.
double progStrony(const RegulaAlarmu& r, StronaAlarmu s, PoziomAlarmu p) {
    if (s == StronaAlarmu::wysoko) return p == PoziomAlarmu::alarm ? r.alarmWysoko : r.ostrzezenieWysoko;
    if (s == StronaAlarmu::nisko) return p == PoziomAlarmu::alarm ? r.alarmNisko : r.ostrzezenieNisko;
    return RegulaAlarmu::brak;
}

// Local time with its offset from UTC, to whole seconds, quotes included.
void czasJsonu(Czas czas, std::string& wy) {
    const std::time_t s = std::chrono::system_clock::to_time_t(czas);
    std::tm tm{};
    localtime_r(&s, &tm);
    char b[40];
    std::size_t n = std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S%z", &tm);
    // "+0100" -> "+01:00"
    wy.push_back('"');
    // strftime returns 0 when the text does not fit; n - 2 would then wrap around to a huge
    // length.
    if (n >= 5)
        wy.append(b, n - 2).append(1, ':').append(b + n - 2, 2);
    else
        wy.append(b, n);
    wy.push_back('"');
}

void tekstJsonu(std::string_view s, std::string& wy) {
    static constexpr char hex[] = "0123456789abcdef";
    wy.push_back('"');
    for (const char c : s) {
        // Where char is signed, a byte of a Polish letter is negative: it would pass for a control
        // character and index hex below its start.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            wy.push_back('\\');
            wy.push_back(c);
        } else if (u < 0x20) {
            wy.append("\\u00").append(1, hex[u >> 4]).append(1, hex[u & 15]);
        } else {
            wy.push_back(c);
        }
    }
    wy.push_back('"');
}

// JSON has no notation for NaN or infinity, so a threshold that is not a finite number is written
// as null.
void liczbaJsonu(double v, std::string& wy) {
    if (!std::isfinite(v)) {
        wy.append("null");
        return;
    }
    wy.append(liczbaTekstem(v));
}

// The event's value as its record shows it, as a JSON number: "-.5" is "-0.5".
void wartoscJsonu(const ZdarzenieAlarmu& z, std::string& wy) {
    // The text is empty for silence and for a value that is not finite; both become null.
    const std::string t = tekstWartosci(z);
    if (t.empty()) {
        wy.append("null");
        return;
    }
    // JSON demands a digit before the dot. For ".25" a "0" goes in front of the whole text; for a
    // negative value "-0" replaces the minus, and copying starts at position 1.
    const bool minus = t[0] == '-';
    if (t[minus ? 1 : 0] == '.') wy.append(minus ? "-0" : "0").append(t, minus ? 1 : 0);
    else wy.append(t);
}

// These words are part of the JSON that readers of the events match on, unlike the Polish names
// further down.
const char* stronaJson(StronaAlarmu s) {
    switch (s) {
        case StronaAlarmu::nisko: return "low";
        case StronaAlarmu::wysoko: return "high";
        case StronaAlarmu::cisza: break;
    }
    return "quiet";
}

const char* poziomJson(PoziomAlarmu p) {
    switch (p) {
        case PoziomAlarmu::ostrzezenie: return "warning";
        case PoziomAlarmu::alarm: return "alarm";
        case PoziomAlarmu::brak: break;
    }
    return "none";
}

}  // namespace

// ---- the file ----

ZbiorRegul czytajAlarmy(std::string_view tekst) {
    // A faulty line costs only itself: it goes to bledy with its number, its text and the first
    // reason found, and reading goes on with the next one.
    ZbiorRegul z;
    int nr = 0;
    for (const std::string_view wiersz : wiersze(tekst)) {
        // Counted before any line is skipped, so a line holding only a comment still uses up a
        // number.
        ++nr;
        std::string_view linia = wiersz;
        // A '#' starts a comment anywhere in the line, so neither a logger's name nor a label in
        // this file can contain one.
        const auto hasz = linia.find('#');
        if (hasz != std::string_view::npos) linia = linia.substr(0, hasz);
        linia = przytnij(linia);
        if (linia.empty()) continue;
        // Names are matched as the model holds them (Windows-1250); reasons show in UTF-8.
        const bool utf8 = jestPoprawnymUtf8(linia);
        // A line that is not valid UTF-8 is taken as Windows-1250 already. The columns below are
        // views into this string, so it has to live as long as they do.
        const std::string bajty = utf8 ? utf8NaCp1250(linia) : std::string(linia);
        const std::string tekstUtf8 = utf8 ? std::string(linia) : cp1250NaUtf8(linia);
        auto blad = [&](std::string powod) { z.bledy.push_back({nr, tekstUtf8, std::move(powod)}); };

        const std::vector<std::string_view> k = kolumny(bajty);
        // Two names and four levels are required; the seventh column, the hysteresis, may be left
        // out.
        if (k.size() < 6) {
            blad("za mało kolumn: logger, kanał, cztery progi (\"-\" gdy nieużywany) i histereza");
            continue;
        }
        if (k.size() > 7) {
            blad("za dużo kolumn: logger, kanał, cztery progi i histereza");
            continue;
        }
        RegulaAlarmu r;
        r.system.assign(k[0]);
        r.etykieta.assign(k[1]);
        r.nrLinii = nr;
        // The order of the columns in the file, which is also the rising order that the check
        // below walks through.
        double* const progi[4] = {&r.alarmNisko, &r.ostrzezenieNisko, &r.ostrzezenieWysoko, &r.alarmWysoko};
        bool dobre = true;
        int podane = 0;
        for (int i = 0; i < 4 && dobre; ++i) {
            const std::string_view t = k[static_cast<std::size_t>(2 + i)];
            if (t == "-") continue;
            double v = 0;
            // NaN marks an unused level, so a NaN accepted from the text would silently switch the
            // level off; infinity is refused along with it.
            if (!naDouble(t, v) || !std::isfinite(v)) {
                blad("\"" + cp1250NaUtf8(t) + "\" nie jest liczbą (z kropką dziesiętną) ani \"-\"");
                dobre = false;
                break;
            }
            *progi[i] = v;
            ++podane;
        }
        // The break above leaves only the loop over the levels; dobre carries the failure out to
        // the loop over lines.
        if (!dobre) continue;
        // A hysteresis left out or given as "-" keeps the default of RegulaAlarmu.
        if (k.size() == 7 && k[6] != "-") {
            double h = 0;
            if (!naDouble(k[6], h) || !std::isfinite(h)) {
                blad("histereza \"" + cp1250NaUtf8(k[6]) + "\" nie jest liczbą (z kropką dziesiętną)");
                continue;
            }
            if (h < 0) {
                blad("histereza nie może być ujemna");
                continue;
            }
            r.histereza = h;
        }
        if (podane == 0) {
            blad("żaden próg nie jest podany");
            continue;
        }
        // Given levels must rise: alarm low <= warning low < warning high <= alarm high.
        bool rosna = true;
        // Below every finite number, so the first level given passes whichever it is.
        double poprzedni = -INFINITY;
        for (int i = 0; i < 4; ++i) {
            const double v = *progi[i];
            if (std::isnan(v)) continue;
            // Between the two sides strictly, within a side the alarm may sit on the warning.
            const bool scisle = i >= 2 && std::none_of(progi + 2, progi + i, [](const double* p) { return !std::isnan(*p); });
            // Strict only for the first high level given. "10 20 20 30" is refused, since 20 is
            // not above 20, and so is "- 20 - 20", where the high alarm is the first high level.
            // "10 10 30 30" passes.
            if (scisle ? !(v > poprzedni) : v < poprzedni) rosna = false;
            poprzedni = v;
        }
        if (!rosna) {
            blad("progi muszą rosnąć: alarm dolny <= ostrzeżenie dolne < ostrzeżenie górne <= alarm górny");
            continue;
        }
        // The first rule for a logger and label wins. "*" is compared as a plain name here, so a
        // rule for every logger and one for a single logger may share a label.
        const auto jest = std::find_if(z.reguly.begin(), z.reguly.end(), [&](const RegulaAlarmu& o) {
            return o.system == r.system && o.etykieta == r.etykieta;
        });
        if (jest != z.reguly.end()) {
            blad("powtórzona reguła tego loggera i kanału (pierwsza w wierszu " + std::to_string(jest->nrLinii) + ")");
            continue;
        }
        z.reguly.push_back(std::move(r));
    }
    return z;
}

// ---- evaluation ----

struct TAlarmy::Stan {
    explicit Stan(const RegulaAlarmu& r)
        : regula(&r), alarmNisko(r.alarmNisko), ostrzezenieNisko(r.ostrzezenieNisko),
          ostrzezenieWysoko(r.ostrzezenieWysoko), alarmWysoko(r.alarmWysoko), histereza(r.histereza) {
        // Levels not used are NaN: fmax/fmin take the other one.
        spokojOd = std::fmax(std::fmax(r.alarmNisko, r.ostrzezenieNisko), -HUGE_VAL);
        // High warning 70 and high alarm 80 give 70, and 70 itself is still quiet because entering
        // needs a value above it. With no high level at all the inner fmin is NaN and the outer
        // one gives HUGE_VAL, so there is no upper bound.
        spokojDo = std::fmin(std::fmin(r.alarmWysoko, r.ostrzezenieWysoko), HUGE_VAL);
    }
    // Points into reguly_ of the owning TAlarmy: that vector must not change while states exist.
    // Used for the label and for the thresholds put in events.
    const RegulaAlarmu* regula;
    // The rule's levels, beside the state: a record's pass reads nothing else.
    double alarmNisko, ostrzezenieNisko, ostrzezenieWysoko, alarmWysoko, histereza;
    // A channel at no level stays there for a value in [spokojOd, spokojDo]: most values.
    double spokojOd, spokojDo;
    // The sides are independent, and a wide hysteresis can hold both. With low warning 10, high
    // warning 20 and hysteresis 15, a fall from 21 to 9 enters the low warning while the high one
    // lasts down to 5.
    PoziomAlarmu nisko = PoziomAlarmu::brak, wysoko = PoziomAlarmu::brak;
    // Per side, when its warning and its alarm were entered; made at the first entry, so
    // that the states of quiet channels stay small and close together.
    struct Od {
        // Indexed by the level minus one: 0 for the warning, 1 for the alarm.
        std::array<ZdarzenieAlarmu, 2> nisko, wysoko;
    };
    std::unique_ptr<Od> od;
};

// All that is remembered of one logger: its channels' states and whether it is silent.
struct TAlarmy::System {
    std::string nazwa;
    // The labels in the order the last frames carried them, with their state (-1: no rule):
    // a frame like the last one is matched without a lookup.
    struct Miejsce {
        std::string etykieta;
        int stan = -1;
    };
    std::vector<Miejsce> miejsca;
    std::unordered_map<std::string, int> stanyEtykiet;  // every label seen, -1: no rule
    // Referred to by index, not by pointer, because the vector moves its elements as it grows.
    std::vector<Stan> stany;
    bool milczy = false;
    // Holds the start of the silence; it has a meaning only while milczy is set.
    ZdarzenieAlarmu odCiszy;
};

TAlarmy::TAlarmy(std::vector<RegulaAlarmu> reguly) : reguly_(std::move(reguly)) {}
// Defined here because destroying the loggers' states needs System to be a complete type.
TAlarmy::~TAlarmy() = default;

// Finds a logger or creates it, trying the last one used first. Returns null for a new name once
// limitSystemow_ loggers are held, and callers then skip that logger. The pointers stay valid as
// systemy_ grows, since each System is allocated on its own.
TAlarmy::System* TAlarmy::system(std::string_view nazwa) {
    if (ostatni_ != nullptr && ostatni_->nazwa == nazwa) return ostatni_;
    if (const auto it = indeks_.find(nazwa); it != indeks_.end()) return ostatni_ = it->second;
    if (systemy_.size() >= limitSystemow_) return nullptr;
    systemy_.push_back(std::make_unique<System>());
    System* s = systemy_.back().get();
    s->nazwa.assign(nazwa);
    indeks_.emplace(s->nazwa, s);
    return ostatni_ = s;
}

// Creates nothing, unlike the one above, so asking about an unknown logger leaves no trace.
const TAlarmy::System* TAlarmy::system(std::string_view nazwa) const {
    const auto it = indeks_.find(nazwa);
    return it == indeks_.end() ? nullptr : it->second;
}

// The rules are searched once per label and the answer is kept, -1 included, so channels without a
// rule stay cheap too.
int TAlarmy::stanKanalu(System& s, std::string_view etykieta) {
    const std::string e(etykieta);
    const auto it = s.stanyEtykiet.find(e);
    if (it != s.stanyEtykiet.end()) return it->second;
    // The logger's own rule, else the rule for every logger.
    const RegulaAlarmu* r = nullptr;
    // The logger's own rule ends the search, but a "*" rule is only noted: an own rule may still
    // stand later in the list.
    for (const RegulaAlarmu& q : reguly_) {
        if (q.etykieta != etykieta) continue;
        if (q.system == s.nazwa) {
            r = &q;
            break;
        }
        if (q.system == "*" && r == nullptr) r = &q;
    }
    int indeks = -1;
    // Only labels of channels that have a record get here: at most the channel table.
    if (r != nullptr && s.stanyEtykiet.size() < 4 * static_cast<std::size_t>(TQD72::maxKanalow)) {
        indeks = static_cast<int>(s.stany.size());
        s.stany.emplace_back(*r);
    }
    // The same bound as for making a state: a state without an entry here could not be found again
    // by its label, and another would be made in its place. Beyond the bound a new label gets no
    // rule.
    if (s.stanyEtykiet.size() < 4 * static_cast<std::size_t>(TQD72::maxKanalow)) s.stanyEtykiet.emplace(e, indeks);
    return indeks;
}

// Appends to zdarzenia without clearing it. For one channel the high side's event comes before the
// low side's.
void TAlarmy::ocen(std::string_view nazwa, const Wartosc* wartosci, std::size_t n, Czas czas,
                   std::vector<ZdarzenieAlarmu>& zdarzenia) {
    // Tested before system(), so that without rules no logger takes up a place.
    if (reguly_.empty()) return;
    System* const s = system(nazwa);
    if (s == nullptr) return;
    // Grows to the longest record so far, up to maxKanalow; values past that are looked up by
    // label each time.
    if (s->miejsca.size() < n) s->miejsca.resize(std::min<std::size_t>(n, TQD72::maxKanalow));
    for (std::size_t i = 0; i < n; ++i) {
        const Wartosc& w = wartosci[i];
        int indeks;
        // A new place holds an empty label with -1. That also suits a channel with an empty label,
        // since no rule read by czytajAlarmy has one.
        if (i < s->miejsca.size() && s->miejsca[i].etykieta == w.etykieta) {
            indeks = s->miejsca[i].stan;
        } else {
            indeks = stanKanalu(*s, w.etykieta);
            // Only the place is overwritten. The state of the label that stood here stays in stany
            // and is found again through stanyEtykiet if the channel moves.
            if (i < s->miejsca.size()) s->miejsca[i] = {std::string(w.etykieta), indeks};
        }
        // An invalid value changes nothing: an alarm already entered goes on, and no event is
        // made.
        if (indeks < 0 || !w.poprawny) continue;
        Stan& st = s->stany[static_cast<std::size_t>(indeks)];
        const bool spokojny = st.wysoko == PoziomAlarmu::brak && st.nisko == PoziomAlarmu::brak;
        // The levels meet the value the record shows, not the float behind it. Far from every
        // level the float says as much, and the value shown is worked out only near one.
        const double surowa = w.wartosc;
        // With one decimal the margin is 0.1. Against a level of 70, a raw 69.8 reaches at most
        // 69.9 and is skipped at once; 69.96 reaches 70.06 and has to be rounded first.
        const double margines = jednostka(w.przecinek);
        if (spokojny && surowa - margines >= st.spokojOd && surowa + margines <= st.spokojDo) continue;
        const double v = wartoscWyswietlana(w.wartosc, w.przecinek);
        // 70.04 shown with one decimal is 70.0, which is not above 70, so the channel stays quiet
        // although its raw value is over the level.
        if (spokojny && v >= st.spokojOd && v <= st.spokojDo) continue;
        const PoziomAlarmu wysoko = poziomWysoko(v, st.wysoko, st);
        const PoziomAlarmu nisko = poziomNisko(v, st.nisko, st);
        if (wysoko == st.wysoko && nisko == st.nisko) continue;
        // Records a change of one side: makes the event, notes the entry of each level newly
        // reached, then moves the state. teraz and od are references into the channel's state.
        auto zmiana = [&](StronaAlarmu strona, PoziomAlarmu& teraz, PoziomAlarmu nowy,
                          std::array<ZdarzenieAlarmu, 2>& od) {
            if (nowy == teraz) return;
            ZdarzenieAlarmu z;
            z.czas = czas;
            z.system = s->nazwa;
            z.etykieta.assign(w.etykieta);
            z.strona = strona;
            z.poziom = nowy;
            z.poprzedni = teraz;
            z.wartosc = w.wartosc;
            z.przecinek = w.przecinek;
            z.prog = progStrony(*st.regula, strona, z.poziomZmiany());
            // A jump from nothing into the alarm enters the warning at the same moment.
            for (int p = static_cast<int>(teraz) + 1; p <= static_cast<int>(nowy); ++p) {
                // From nothing to the alarm, p runs over 1 and 2, and each entry gets its own
                // threshold. On the way down the loop does not run, so a warning that remains
                // after an alarm keeps the moment it was first entered.
                ZdarzenieAlarmu& o = od[static_cast<std::size_t>(p - 1)];
                o = z;
                o.prog = progStrony(*st.regula, strona, static_cast<PoziomAlarmu>(p));
            }
            // Changed only now, since both z.poprzedni and the loop above need the old level.
            teraz = nowy;
            zdarzenia.push_back(std::move(z));
        };
        // Made before any side leaves brak, which is why aktywne may use od unchecked for a side
        // that is at a level.
        if (!st.od) st.od = std::make_unique<Stan::Od>();
        zmiana(StronaAlarmu::wysoko, st.wysoko, wysoko, st.od->wysoko);
        zmiana(StronaAlarmu::nisko, st.nisko, nisko, st.od->nisko);
    }
}

// Only a change makes an event, so it may be called repeatedly with the same state. It works
// without rules as well, and leaves the channels' levels as they were.
void TAlarmy::cisza(std::string_view nazwa, bool milczy, Czas czas, std::vector<ZdarzenieAlarmu>& zdarzenia) {
    System* const s = system(nazwa);
    if (s == nullptr || s->milczy == milczy) return;
    s->milczy = milczy;
    ZdarzenieAlarmu z;
    z.czas = czas;
    z.system = s->nazwa;
    z.strona = StronaAlarmu::cisza;
    // Silence has no warning stage: it goes straight to the alarm and back.
    z.poziom = milczy ? PoziomAlarmu::alarm : PoziomAlarmu::brak;
    z.poprzedni = milczy ? PoziomAlarmu::brak : PoziomAlarmu::alarm;
    if (milczy) s->odCiszy = z;
    zdarzenia.push_back(std::move(z));
}

// An empty name means every logger. For each one the silence comes first, then its channels by
// label, the low side before the high. Time, value and threshold are those of the entry, not of
// the latest record.
std::vector<ZdarzenieAlarmu> TAlarmy::aktywne(std::string_view nazwa) const {
    std::vector<ZdarzenieAlarmu> a;
    auto dodaj = [&a](const ZdarzenieAlarmu& od, PoziomAlarmu teraz) {
        a.push_back(od);
        // The stored event may carry another level than the current one: after a jump into the
        // alarm, the warning's entry says alarm as well.
        a.back().poziom = teraz;
        a.back().poprzedni = PoziomAlarmu::brak;
    };
    for (const auto& s : systemy_) {
        if (!nazwa.empty() && s->nazwa != nazwa) continue;
        if (s->milczy) dodaj(s->odCiszy, PoziomAlarmu::alarm);
        std::vector<const Stan*> stany;
        for (const Stan& st : s->stany) stany.push_back(&st);
        // Pointers are sorted, not the states, because stanyEtykiet and miejsca hold indices into
        // stany.
        std::sort(stany.begin(), stany.end(),
                  [](const Stan* x, const Stan* y) { return x->regula->etykieta < y->regula->etykieta; });
        for (const Stan* st : stany) {
            if (st->nisko != PoziomAlarmu::brak)
                dodaj(st->od->nisko[static_cast<std::size_t>(st->nisko) - 1], st->nisko);
            if (st->wysoko != PoziomAlarmu::brak)
                dodaj(st->od->wysoko[static_cast<std::size_t>(st->wysoko) - 1], st->wysoko);
        }
    }
    return a;
}

// The worse of the two sides, relying on the enum rising from brak to alarm. Silence is not
// counted, and an unknown logger or channel is at no level.
PoziomAlarmu TAlarmy::poziom(std::string_view nazwa, std::string_view etykieta) const {
    const System* s = system(nazwa);
    if (s == nullptr) return PoziomAlarmu::brak;
    const auto it = s->stanyEtykiet.find(std::string(etykieta));
    if (it == s->stanyEtykiet.end() || it->second < 0) return PoziomAlarmu::brak;
    const Stan& st = s->stany[static_cast<std::size_t>(it->second)];
    return std::max(st.nisko, st.wysoko);
}

// ---- texts ----

std::string_view nazwaPoziomu(PoziomAlarmu p) {
    // Empty for brak, so callers can append the result without a test.
    switch (p) {
        case PoziomAlarmu::ostrzezenie: return "ostrzeżenie";
        case PoziomAlarmu::alarm: return "alarm";
        case PoziomAlarmu::brak: break;
    }
    return {};
}

std::string nazwaPoziomuStrony(PoziomAlarmu p, StronaAlarmu s) {
    std::string t(nazwaPoziomu(p));
    if (p == PoziomAlarmu::brak || s == StronaAlarmu::cisza) return t;
    const bool gora = s == StronaAlarmu::wysoko;
    // Polish adjectives follow the noun's gender: "alarm górny", but "ostrzeżenie górne".
    return t.append(p == PoziomAlarmu::alarm ? (gora ? " górny" : " dolny") : (gora ? " górne" : " dolne"));
}

// Gives the digits the record shows, with the channel's own decimals. Empty for silence and for a
// value that is not finite.
std::string tekstWartosci(const ZdarzenieAlarmu& z) {
    if (z.strona == StronaAlarmu::cisza || !std::isfinite(z.wartosc)) return {};
    char b[64];
    return std::string(formatujLiczbe(z.wartosc, z.przecinek, b));
}

// One line in UTF-8: logger, channel, what was entered or left, threshold and value. Silence has
// neither channel nor threshold, so it returns early.
std::string tekstZdarzenia(const ZdarzenieAlarmu& z) {
    std::string t = cp1250NaUtf8(z.system);
    if (z.strona == StronaAlarmu::cisza)
        return t + (z.wejscie() ? ": alarm, logger milczy" : ": koniec alarmu, logger znów nadaje");
    t.append(1, ' ').append(cp1250NaUtf8(z.etykieta)).append(": ");
    const bool gora = z.strona == StronaAlarmu::wysoko;
    const bool alarm = z.poziomZmiany() == PoziomAlarmu::alarm;
    if (z.wejscie())
        t.append(alarm ? "alarm " : "ostrzeżenie ").append(alarm ? (gora ? "górny" : "dolny") : (gora ? "górne" : "dolne"));
    else
        t.append(alarm ? "koniec alarmu " : "koniec ostrzeżenia ").append(gora ? "górnego" : "dolnego");
    t.append(" (próg ").append(liczbaTekstem(z.prog)).append("), wartość ").append(tekstWartosci(z));
    // Only a fall from the alarm to the warning leaves one level while another lasts, so the text
    // then ends with "; trwa ostrzeżenie".
    if (!z.wejscie() && z.poziom != PoziomAlarmu::brak) t.append("; trwa ").append(nazwaPoziomu(z.poziom));
    return t;
}

// "level" is the level entered or left, while "now" is where that side stands afterwards.
// "channel" is null for silence.
std::string jsonZdarzeniaAlarmu(const ZdarzenieAlarmu& z) {
    std::string j = "{\"time\": ";
    czasJsonu(z.czas, j);
    j.append(", \"system\": ");
    tekstJsonu(cp1250NaUtf8(z.system), j);
    j.append(", \"channel\": ");
    if (z.strona == StronaAlarmu::cisza) j.append("null");
    else tekstJsonu(cp1250NaUtf8(z.etykieta), j);
    j.append(", \"side\": \"").append(stronaJson(z.strona));
    j.append("\", \"level\": \"").append(poziomJson(z.poziomZmiany()));
    j.append("\", \"state\": \"").append(z.wejscie() ? "entered" : "left");
    j.append("\", \"now\": \"").append(poziomJson(z.poziom)).append("\", \"value\": ");
    wartoscJsonu(z, j);
    j.append(", \"threshold\": ");
    liczbaJsonu(z.prog, j);
    j.append("}");
    return j;
}

// Expects the list that aktywne gives for one logger: the name is written once at the top, and the
// entries do not repeat it. With nothing active, "active" is an empty array.
std::string jsonAktywnychAlarmow(std::string_view system, Czas czas, const std::vector<ZdarzenieAlarmu>& aktywne) {
    std::string j = "{\"system\": ";
    tekstJsonu(cp1250NaUtf8(system), j);
    j.append(", \"time\": ");
    czasJsonu(czas, j);
    j.append(", \"active\": [");
    bool pierwszy = true;
    for (const ZdarzenieAlarmu& a : aktywne) {
        if (!pierwszy) j.append(", ");
        pierwszy = false;
        j.append("{\"channel\": ");
        if (a.strona == StronaAlarmu::cisza) j.append("null");
        else tekstJsonu(cp1250NaUtf8(a.etykieta), j);
        j.append(", \"side\": \"").append(stronaJson(a.strona));
        // "since" is the moment of entry, and the value and threshold below belong to it; the
        // "time" at the top is the caller's.
        j.append("\", \"level\": \"").append(poziomJson(a.poziom)).append("\", \"since\": ");
        czasJsonu(a.czas, j);
        j.append(", \"value\": ");
        wartoscJsonu(a, j);
        j.append(", \"threshold\": ");
        liczbaJsonu(a.prog, j);
        j.append("}");
    }
    j.append("]}");
    return j;
}

}  // namespace qd72
