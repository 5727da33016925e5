/*
 * Reads MQTT topics and JSON payloads into plain values, and turns times and raw bytes into text.
 * rozbierzTemat() tells from the topic what kind of message came and from which site; the payload
 * readers then each take one shape of JSON, walking it with czytajObiektJson() and a callback that
 * sees one member at a time. No function keeps state between calls. Some readers write to their
 * outputs before the whole input has been checked, so after a failure the outputs may be half
 * filled and must not be used.
 */
#include "hub/wiadomosc.h"

#include <cstdio>
#include <ctime>

#include "hub/json_hub.h"

namespace qd72::hub {

namespace {

// Splits at each "/" and keeps empty levels: "a//b" gives "a", "" and "b", and an empty text gives
// one empty level, so the result is never empty. The views point into t, which must outlive them.
std::vector<std::string_view> poziomy(std::string_view t) {
    std::vector<std::string_view> p;
    for (std::size_t od = 0;;) {
        const std::size_t k = t.find('/', od);
        p.push_back(t.substr(od, k == std::string_view::npos ? std::string_view::npos : k - od));
        if (k == std::string_view::npos) return p;
        od = k + 1;
    }
}

// The cast matters where char is signed: a UTF-8 byte above 127 would be negative there and count
// as below 0x20.
bool sterujace(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// A number text as JSON gave it, or empty for null; false for anything else.
bool liczbaLubNic(const WartoscJson& w, std::string& wy) {
    if (w.rodzaj == WartoscJson::Rodzaj::nic) {
        wy.clear();
        return true;
    }
    if (w.rodzaj != WartoscJson::Rodzaj::liczba) return false;
    wy.assign(w.surowy);
    return true;
}

// Reads in two passes: the first finds the object under klucz, the second takes "from" and "to"
// out of it. Both must be there, start at 1 or more and be in order, so from 5 to 4 is refused,
// while from 5 to 5 is a range of one.
bool zakres(std::string_view json, const char* klucz, std::uint64_t& od, std::uint64_t& do_) {
    bool jestOd = false, jestDo = false;
    std::string_view wnetrze;
    const bool ok = czytajObiektJson(json, [&](const std::string& k, const WartoscJson& w) {
        if (k == klucz && w.rodzaj == WartoscJson::Rodzaj::obiekt) wnetrze = w.surowy;
        return true;
    });
    if (!ok || wnetrze.empty()) return false;
    czytajObiektJson(wnetrze, [&](const std::string& k, const WartoscJson& w) {
        if (k == "from") jestOd = liczbaCalkowitaJson(w, od);
        else if (k == "to") jestDo = liczbaCalkowitaJson(w, do_);
        return true;
    });
    return jestOd && jestDo && od >= 1 && od <= do_;
}

}  // namespace

// For example, the filter "kopalnia/+" and the topic "kopalnia/A/s1/record" give miejsce "A",
// prefiks "kopalnia/A", poziom "s1" and the kind rekord.
bool rozbierzTemat(std::string_view temat, const std::vector<std::string>& filtry, Temat& t) {
    t = Temat{};
    const std::vector<std::string_view> p = poziomy(temat);
    for (const std::string& filtr : filtry) {
        const std::vector<std::string_view> f = poziomy(filtr);
        // At least two levels must follow the filter's part: the loop reads p[i] for every filter
        // level, and a and b below are taken without another size check.
        if (p.size() < f.size() + 2) continue;
        bool pasuje = true, plus = false;
        std::string miejsce;
        for (std::size_t i = 0; i < f.size() && pasuje; ++i) {
            // A "+" does not match an empty level here. Several are joined: "+/+" on
            // "x/y/s1/record" names the site "x/y".
            if (f[i] == "+") {
                pasuje = !p[i].empty();
                if (plus) miejsce.push_back('/');
                miejsce.append(p[i]);
                plus = true;
            } else {
                pasuje = f[i] == p[i];
            }
        }
        if (!pasuje) continue;
        const std::size_t n = f.size();
        // The views in p point into temat, so the end of the last matched level less the start of
        // the topic is the prefix's length, inner slashes included. n is at least 1, since
        // poziomy() never returns an empty list.
        t.prefiks.assign(temat.substr(0, static_cast<std::size_t>(p[n - 1].data() + p[n - 1].size() - temat.data())));
        t.miejsce = plus ? miejsce : t.prefiks;
        const std::size_t reszta = p.size() - n;
        const std::string_view a = p[n], b = p[n + 1];
        // The first filter that matches decides: from here an unknown shape returns false and no
        // later filter is tried. The control byte check covers the whole topic, and so every text
        // copied out of it.
        if (a.empty() || b.empty() || sterujace(temat)) return false;
        // The recorder shapes are tried first, but a system whose level is "recorder" still works:
        // "recorder/record" has only two levels, and "recorder/alarm/event" ends in neither
        // "status" nor "messages", so both fall through to the system branches.
        if (a == "recorder" && reszta == 3 && (p[n + 2] == "status" || p[n + 2] == "messages")) {
            t.rodzaj = p[n + 2] == "status" ? RodzajTematu::stanRejestratora : RodzajTematu::komunikaty;
            t.poziom.assign(b);
        } else if (a == "recorder" && reszta == 4 && p[n + 2] == "replay" && !p[n + 3].empty()) {
            t.rodzaj = RodzajTematu::powtorka;
            t.poziom.assign(b);
            t.hub.assign(p[n + 3]);
        } else if (reszta == 2 && b == "record") {
            t.rodzaj = RodzajTematu::rekord;
        } else if (reszta == 2 && b == "status") {
            t.rodzaj = RodzajTematu::stanSystemu;
        } else if (reszta == 2 && b == "alarm") {
            t.rodzaj = RodzajTematu::alarm;
        } else if (reszta == 3 && b == "alarm" && p[n + 2] == "event") {
            t.rodzaj = RodzajTematu::zdarzenieAlarmu;
        } else {
            return false;
        }
        // For the system kinds poziom is the level before the kind; the recorder branches have
        // already put the client id there.
        if (t.rodzaj == RodzajTematu::rekord || t.rodzaj == RodzajTematu::stanSystemu ||
            t.rodzaj == RodzajTematu::alarm || t.rodzaj == RodzajTematu::zdarzenieAlarmu)
            t.poziom.assign(a);
        return true;
    }
    return false;
}

std::string czytajRekordHub(std::string_view json, RekordHub& r) {
    r = RekordHub{};
    bool jestSeq = false, jestSystem = false, jestCzas = false, jestWartosci = false;
    std::string powod;
    std::string czas;
    const bool ok = czytajObiektJson(json, [&](const std::string& k, const WartoscJson& w) {
        using R = WartoscJson::Rodzaj;
        if (k == "seq") {
            // A sequence number of 0 is refused, in line with zakres(), whose ranges also begin at
            // 1.
            jestSeq = liczbaCalkowitaJson(w, r.seq) && r.seq > 0;
            if (!jestSeq) powod = "\"seq\" nie jest liczbą całkowitą od 1";
        } else if (k == "system") {
            jestSystem = w.rodzaj == R::tekst && tekstZJson(w.surowy, r.system) && !sterujace(r.system);
            if (!jestSystem) powod = "zły \"system\"";
        } else if (k == "time") {
            // The offset is required: without one czytajCzasIso() reads the local wall time as
            // UTC, and the record would be stored at the wrong instant.
            bool maPrzesuniecie = false;
            jestCzas = w.rodzaj == R::tekst && tekstZJson(w.surowy, czas) &&
                       czytajCzasIso(czas, r.czasMs, r.przesuniecieS, maPrzesuniecie) && maPrzesuniecie;
            if (!jestCzas) powod = "zły \"time\" (potrzebny czas ISO 8601 z przesunięciem)";
        } else if (k == "values") {
            // A nested read checks each value: {"L1": null} passes, {"L1": "x"} refuses the
            // record. The JSON text itself is kept, not parsed numbers, so no digit is lost.
            jestWartosci = w.rodzaj == R::obiekt && czytajObiektJson(w.surowy, [](const std::string&, const WartoscJson& v) {
                               return v.rodzaj == R::liczba || v.rodzaj == R::nic;
                           });
            if (!jestWartosci) powod = "\"values\" nie jest obiektem liczb";
            r.wartosci.assign(w.surowy);
        } else if (k == "units") {
            const bool dobre = w.rodzaj == R::obiekt && czytajObiektJson(w.surowy, [](const std::string&, const WartoscJson& v) {
                                   return v.rodzaj == R::tekst;
                               });
            if (!dobre) {
                powod = "\"units\" nie jest obiektem tekstów";
                return false;
            }
            r.jednostki.assign(w.surowy);
        } else if (k == "battery" || k == "temperature") {
            // These members may be missing; missing and null both leave an empty text. A value of
            // another kind refuses the whole record.
            if (!liczbaLubNic(w, k == "battery" ? r.bateria : r.temperatura)) {
                powod = "\"" + k + "\" nie jest liczbą";
                return false;
            }
        } else if (k == "error") {
            if (w.rodzaj == R::nic) r.blad.clear();
            else if (w.rodzaj != R::tekst || !tekstZJson(w.surowy, r.blad) || sterujace(r.blad)) {
                powod = "zły \"error\"";
                return false;
            }
        }
        // Members with other names are passed over. Once a required member has set a reason, the
        // reading stops here.
        return powod.empty();
    });
    // The reason is looked at before ok: a callback that stops the reading also makes ok false,
    // and the message would then wrongly say that this is no JSON object.
    if (!powod.empty()) return powod;
    if (!ok) return "to nie jest obiekt JSON";
    if (!jestSeq) return "brak \"seq\"";
    if (!jestSystem) return "brak \"system\"";
    if (!jestCzas) return "brak \"time\"";
    if (!jestWartosci) return "brak \"values\"";
    return {};
}

// The range decides whether this is a gap at all; until then powod is left alone.
bool czytajLuke(std::string_view json, std::uint64_t& od, std::uint64_t& do_, std::string& powod) {
    if (!zakres(json, "gap", od, do_)) return false;
    powod.clear();
    czytajObiektJson(json, [&](const std::string& k, const WartoscJson& w) {
        if (k == "reason" && w.rodzaj == WartoscJson::Rodzaj::tekst) tekstZJson(w.surowy, powod);
        return true;
    });
    // A reason that is too long or holds a control byte is replaced, but the gap still counts: its
    // range matters more than its text.
    if (powod.size() > 64 || sterujace(powod)) powod = "?";
    return true;
}

// ostatni is 0 when the message has no "last"; the range alone makes it a replay's end.
bool czytajKoniecPowtorki(std::string_view json, std::uint64_t& od, std::uint64_t& do_, std::uint64_t& ostatni) {
    if (!zakres(json, "done", od, do_)) return false;
    ostatni = 0;
    czytajObiektJson(json, [&](const std::string& k, const WartoscJson& w) {
        if (k == "last") liczbaCalkowitaJson(w, ostatni);
        return true;
    });
    return true;
}

// An empty result stands for no usable name: a missing member, one that is not a text, or one with
// control bytes.
std::string systemWiadomosci(std::string_view json) {
    std::string s;
    czytajObiektJson(json, [&](const std::string& k, const WartoscJson& w) {
        if (k == "system" && w.rodzaj == WartoscJson::Rodzaj::tekst && (!tekstZJson(w.surowy, s) || sterujace(s))) s.clear();
        return true;
    });
    return s;
}

// The index i moves over the optional parts in order (time, seconds, fraction, offset), and the
// text is accepted only if i ends exactly at its end. ms and dokladnosc are written only on
// success; the offset outputs may change before a failure.
bool czytajCzasIso(std::string_view t, std::int64_t& ms, int& przesuniecieS, bool& maPrzesuniecie,
                   std::int64_t* dokladnosc) {
    // Reads exactly n digits at od. The length is checked first, so callers may ask past the end
    // of the text and get false.
    const auto cyfry = [&](std::size_t od, std::size_t n, int& v) {
        if (od + n > t.size()) return false;
        v = 0;
        for (std::size_t i = od; i < od + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
        }
        return true;
    };
    int rok, mies, dzien, godz = 0, min = 0, sek = 0, ulamekMs = 0;
    if (!cyfry(0, 4, rok) || t.size() < 10 || t[4] != '-' || !cyfry(5, 2, mies) || t[7] != '-' || !cyfry(8, 2, dzien))
        return false;
    std::size_t i = 10;
    std::int64_t krok = 86400000;
    if (i < t.size() && (t[i] == 'T' || t[i] == ' ')) {
        // An hour needs its minutes: "2026-12-15T09" is refused.
        if (!cyfry(i + 1, 2, godz) || i + 3 >= t.size() || t[i + 3] != ':' || !cyfry(i + 4, 2, min)) return false;
        i += 6;
        krok = 60000;
        if (i < t.size() && t[i] == ':') {
            if (!cyfry(i + 1, 2, sek)) return false;
            i += 3;
            krok = 1000;
            if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
                std::size_t k = i + 1;
                // The weights are 100, 10, 1 and then 0: ".25" gives 200 + 50 = 250 ms, and in
                // ".1239" the 9 is read but adds nothing, so longer fractions are cut, not
                // rounded.
                int waga = 100;
                while (k < t.size() && t[k] >= '0' && t[k] <= '9') {
                    ulamekMs += (t[k] - '0') * waga;
                    waga /= 10;
                    ++k;
                }
                if (k == i + 1) return false;
                i = k;
            }
        }
    }
    maPrzesuniecie = false;
    przesuniecieS = 0;
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        maPrzesuniecie = true;
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int ph, pm = 0;
        if (!cyfry(i + 1, 2, ph)) return false;
        // The colon and the minutes may be left out: "+01:00", "+0100" and "+01" all give 3600.
        std::size_t k = i + 3;
        if (k < t.size() && t[k] == ':') ++k;
        if (k < t.size()) {
            if (!cyfry(k, 2, pm)) return false;
            k += 2;
        }
        if (ph > 18 || pm > 59) return false;
        // The sign applies to hours and minutes together: "-03:30" is -(10800 + 1800) = -12600.
        przesuniecieS = (t[i] == '-' ? -1 : 1) * (ph * 3600 + pm * 60);
        maPrzesuniecie = true;
        i = k;
    }
    // Text left over after the last part fails here, and so does a leap second (60). The day has
    // no upper limit yet; the check after timegm() sets it.
    if (i != t.size() || mies < 1 || mies > 12 || dzien < 1 || godz > 23 || min > 59 || sek > 59) return false;
    std::tm tm{};
    tm.tm_year = rok - 1900;
    tm.tm_mon = mies - 1;
    tm.tm_mday = dzien;
    tm.tm_hour = godz;
    tm.tm_min = min;
    tm.tm_sec = sek;
    // timegm() takes the fields as UTC whatever the machine's time zone, and normalises tm in
    // place: 30 February 2026 comes back as 2 March, which the comparison below catches.
    const std::time_t s = ::timegm(&tm);
    if (tm.tm_mday != dzien || tm.tm_mon != mies - 1) return false;  // 31 April and the like
    // The offset is subtracted to get UTC: 09:30 at +01:00 is 08:30Z.
    ms = static_cast<std::int64_t>(s) * 1000 + ulamekMs - static_cast<std::int64_t>(przesuniecieS) * 1000;
    if (dokladnosc) *dokladnosc = krok;
    return true;
}

std::string czasLokalny(std::int64_t ms, int przesuniecieS) {
    // Rounds down for times before 1970 too: -1 ms gives -1000 / 1000 = -1, the last second of
    // 1969, where plain division would give 0. The offset is added so that gmtime_r() then yields
    // the local fields.
    const std::int64_t s = (ms >= 0 ? ms / 1000 : (ms - 999) / 1000) + przesuniecieS;
    const std::time_t ts = static_cast<std::time_t>(s);
    std::tm tm{};
    ::gmtime_r(&ts, &tm);
    char b[96];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    return b;
}

std::string czasIso(std::int64_t ms, int przesuniecieS) {
    std::string t = czasLokalny(ms, przesuniecieS);
    // Position 10 is the blank after a date with a four-digit year.
    t[10] = 'T';
    // Works on the absolute value so that the remainder is not negative: -12600 gives 3 hours and
    // 210 % 60 = 30 minutes, written "-03:30".
    const int a = przesuniecieS < 0 ? -przesuniecieS : przesuniecieS;
    char b[48];
    std::snprintf(b, sizeof b, "%c%02d:%02d", przesuniecieS < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    return t + b;
}

bool paryWartosci(std::string_view obiekt, std::vector<std::pair<std::string, std::string>>& pary) {
    pary.clear();
    std::string t;
    return czytajObiektJson(obiekt, [&](const std::string& k, const WartoscJson& w) {
        // t is shared by all pairs, so each path must set or clear it, or a null would repeat the
        // value before it. Whatever is neither a number nor a readable text becomes empty.
        if (w.rodzaj == WartoscJson::Rodzaj::liczba) t.assign(w.surowy);
        else if (w.rodzaj != WartoscJson::Rodzaj::tekst || !tekstZJson(w.surowy, t)) t.clear();
        pary.emplace_back(k, t);
        return true;
    });
}

// The limit counts input bytes; each escaped byte takes four characters, so the result can be four
// times as long. The backslash is escaped as well (\x5c), so an escape in the output cannot be
// mistaken for text that was sent.
std::string bezpieczneBajty(std::string_view b, std::size_t najwiecej) {
    std::string s;
    const std::string_view czesc = b.substr(0, najwiecej);
    for (std::size_t i = 0; i < czesc.size();) {
        const auto c = static_cast<unsigned char>(czesc[i]);
        // A whole UTF-8 character stays readable.
        std::size_t n = c >= 0x80 ? znakUtf8(czesc, i) : (c >= 0x20 && c < 0x7f && c != '\\') ? 1 : 0;
        if (n > 0) {
            s.append(czesc.substr(i, n));
            i += n;
            continue;
        }
        // Only one byte is consumed here, so reading picks up again at the next byte, which may
        // begin a valid character.
        char h[8];
        std::snprintf(h, sizeof h, "\\x%02x", c);
        s.append(h);
        ++i;
    }
    return s;
}

}  // namespace qd72::hub
