/*
 * Reads a time range from two texts and writes one logger's stored records in that range as CSV.
 * The export goes through the same database query twice: the first pass lets the writer learn the
 * labels, then comes the header, and the second pass writes the rows. An optional pass before
 * these collects units, because the writer takes its options when it is built. Database errors
 * come back with the flag that tells passing trouble from lasting trouble.
 */
#include "hub/csv_hub.h"

#include "files/kodowanie.h"
#include "hub/wiadomosc.h"

namespace qd72::hub {

namespace {

// The widest UTC offset there is: a range in local time is looked for this much wider.
constexpr std::int64_t najwiekszePrzesuniecie = 14 * 3600000LL;

}  // namespace

bool czytajZakres(const std::string& od, const std::string& do_, ZakresCzasu& z, std::string& blad) {
    int p = 0;
    std::int64_t dokladnosc = 0;
    if (!czytajCzasIso(od, z.odMs, p, z.odUtc)) {
        blad = "zły czas OD \"" + od + "\" (ISO 8601, np. 2026-12-15T09:30)";
        return false;
    }
    if (!czytajCzasIso(do_, z.doMs, p, z.doUtc, &dokladnosc)) {
        blad = "zły czas DO \"" + do_ + "\" (ISO 8601, np. 2026-12-15T09:30)";
        return false;
    }
    // The end is inclusive, so it moves to the last millisecond of the unit given: an end of
    // 09:30, exact to a minute (60000 ms), becomes 09:30:59.999.
    z.doMs += dokladnosc - 1;
    return true;
}

bool csvZakresu(TMagazyn& m, const std::string& miejsce, const std::string& system, const ZakresCzasu& z,
                const OpcjeCsv& opcje, bool jednostki, std::ostream& wy, std::string& blad, bool& przejsciowy,
                long* wierszy) {
    // The query works on instants, but a local end fits a different instant at each offset. Local
    // 09:30 at +14:00 is 19:30 UTC the day before, so the search starts that early, and zawiera
    // then drops what does not belong.
    const std::int64_t od = z.odUtc ? z.odMs : z.odMs - najwiekszePrzesuniecie;
    const std::int64_t do_ = z.doUtc ? z.doMs : z.doMs + najwiekszePrzesuniecie;
    const std::string systemCp = utf8NaCp1250(system);
    // The record as a line's view: the writer takes the measurement file's code page.
    std::string czas;
    std::vector<std::pair<std::string, std::string>> pary;
    WidokRekordu widok;
    auto przez = [&](const std::function<void(const WidokRekordu&)>& f) {
        BladBazy b;
        const bool ok = m.rekordyZakresu(miejsce, system, od, do_, [&](const RekordOdczytany& r) {
            if (!z.zawiera(r.czasMs, r.przesuniecieS) || !paryWartosci(r.wartosci, pary)) return;
            czas = czasLokalny(r.czasMs, r.przesuniecieS);
            for (auto& [e, v] : pary) e = utf8NaCp1250(e);
            widok.system = systemCp;
            widok.czasTekst = czas;
            widok.pary.clear();
            for (const auto& [e, v] : pary) widok.pary.push_back({e, v});
            f(widok);
        }, b);
        if (!ok) {
            blad = b.tekst;
            przejsciowy = b.przejsciowy;
        }
        return ok;
    };
    OpcjeCsv o = opcje;
    if (jednostki) {
        auto j = std::make_shared<JednostkiKanalow>();
        BladBazy b;
        std::vector<std::pair<std::string, std::string>> jedn;
        if (!m.rekordyZakresu(miejsce, system, od, do_, [&](const RekordOdczytany& r) {
                if (r.jednostki.empty() || !z.zawiera(r.czasMs, r.przesuniecieS) || !paryWartosci(r.jednostki, jedn)) return;
                auto& e = j->systemow[systemCp];
                for (const auto& [etykieta, unit] : jedn) e.emplace(utf8NaCp1250(etykieta), unit);
            }, b)) {
            blad = b.tekst;
            przejsciowy = b.przejsciowy;
            return false;
        }
        o.jednostki = j;
    }
    TPisarzCsv pisarz(o);
    // No output has been written yet, so an error or too many labels here leaves the stream
    // untouched.
    if (!przez([&](const WidokRekordu& w) { pisarz.poznaj(w); })) return false;
    if (pisarz.zaDuzoEtykiet()) {
        blad = bladZaDuzoEtykiet().toStdString();
        przejsciowy = false;
        return false;
    }
    pisarz.naglowek(wy);
    long n = 0;
    // An error in this pass can leave a header and some rows already written.
    if (!przez([&](const WidokRekordu& w) {
            pisarz.wiersz(w, wy);
            ++n;
        }))
        return false;
    if (wierszy) *wierszy = n;
    wy.flush();
    // Checked after the flush, since a failed write can stay hidden in the stream's buffer until
    // then.
    if (!wy) {
        blad = "błąd zapisu na standardowe wyjście";
        przejsciowy = true;
        return false;
    }
    return true;
}

}  // namespace qd72::hub
