/*
 * Turns the command line into an OpcjeHub, or into a reason in Polish for refusing it.
 * czytajOpcjeHub lets czytajArgumentyMqtt go over the words first, reads the rest one by one, and
 * checks combinations only afterwards, because the mode (help, version, CSV export or service)
 * decides what is required. It stops at the first fault with the options partly filled, so they
 * are meant for use only after true. jestPostgres and plikSqlite interpret the --db value, and
 * pomocHub holds the help text.
 */
#include "hub/opcje_hub.h"

#include <charconv>

#include "hub/baza.h"

namespace qd72::hub {

namespace {

// The whole text must be a number: for "30d" from_chars stops at the d, so the end pointer does
// not match and the value is refused, as are an empty text, 0 and 36501. wy changes only on
// success.
bool dni(const std::string& nazwa, const std::string& v, int& wy, std::string& blad) {
    int n = -1;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 1 || n > 36500) {
        blad = nazwa + ": liczba dni od 1 do 36500";
        return false;
    }
    wy = n;
    return true;
}

}  // namespace

bool jestPostgres(const std::string& baza) {
    return baza.rfind("postgresql://", 0) == 0 || baza.rfind("postgres://", 0) == 0;
}

// Meant for a database that is not PostgreSQL, which the caller has to check first. With the
// folder "dane", no --db gives "dane/qd72hub.db", "a.db" gives "dane/a.db", and "/var/a.db" stays
// as it is.
std::string plikSqlite(const OpcjeHub& o) {
    const std::string folder = o.folder.empty() ? "." : o.folder;
    if (o.baza.empty()) return folder + "/qd72hub.db";
    if (o.baza.front() == '/') return o.baza;
    return folder + "/" + o.baza;
}

bool czytajOpcjeHub(const std::vector<std::string>& argumenty, OpcjeHub& o, std::string& blad) {
    // Starts from the defaults, so nothing from an earlier call remains in o.
    o = OpcjeHub{};
    o.mqtt.filtr = true;
    // A copy, because czytajArgumentyMqtt takes the words by reference and argumenty is const. The
    // loop below has no case for the MQTT options, so one still left in the list would be refused
    // as unknown.
    std::vector<std::string> slowa = argumenty;
    if (!czytajArgumentyMqtt(slowa, o.mqtt, blad)) return false;
    std::vector<std::string> pozycyjne;
    // Remembers whether any MQTT option was given, for the --csv check after the loop.
    bool csv = false, mqttPodane = o.mqtt.wlaczone || !o.mqtt.filtry.empty() || !o.mqtt.plikCa.empty() ||
                                   !o.mqtt.plikHasla.empty();
    for (std::size_t i = 0; i < slowa.size(); ++i) {
        const std::string& s = slowa[i];
        // Positional words are only collected here. Whether they are allowed depends on --csv,
        // which may come after them.
        if (s.size() < 2 || s[0] != '-' || s[1] != '-') {
            pozycyjne.push_back(s);
            continue;
        }
        const auto rowna = s.find('=');
        // Without "=" rowna is npos, and substr then gives the whole word.
        const std::string nazwa = s.substr(0, rowna);
        // Takes the value after "=" or else the next word, moving i so that the loop does not read
        // that word again as an option. An empty value is refused in both forms, so "--db=" fails
        // like a --db at the end of the line. Only the first "=" splits, so a value may contain
        // others.
        auto wartosc = [&](std::string& v) {
            if (rowna != std::string::npos) {
                v = s.substr(rowna + 1);
            } else {
                if (i + 1 >= slowa.size()) {
                    blad = nazwa + ": brak wartości";
                    return false;
                }
                v = slowa[++i];
            }
            if (v.empty()) {
                blad = nazwa + ": brak wartości";
                return false;
            }
            return true;
        };
        std::string v;
        const bool bezWartosci = nazwa == "--help" || nazwa == "-h" || nazwa == "--version" || nazwa == "--verbose" ||
                                 nazwa == "--units" || nazwa == "--csv";
        // Without this check "--csv=x" would be taken as --csv and the x silently lost.
        if (bezWartosci && rowna != std::string::npos) {
            blad = nazwa + " nie przyjmuje wartości";
            return false;
        }
        // Help wins over version in either order: --version keeps the help mode if it is already
        // set, and --help replaces the version mode.
        if (nazwa == "--help") o.tryb = OpcjeHub::Tryb::pomoc;
        else if (nazwa == "--version") o.tryb = o.tryb == OpcjeHub::Tryb::pomoc ? o.tryb : OpcjeHub::Tryb::wersja;
        else if (nazwa == "--verbose") o.gadatliwy = true;
        else if (nazwa == "--units") o.jednostki = true;
        else if (nazwa == "--csv") csv = true;
        else if (nazwa == "--folder") {
            if (!wartosc(o.folder)) return false;
        } else if (nazwa == "--db") {
            if (!wartosc(o.baza)) return false;
            if (jestPostgres(o.baza)) {
                // An empty answer means the address is accepted; otherwise the text is the reason
                // to show.
                const std::string b = sprawdzUriPostgres(o.baza);
                if (!b.empty()) {
                    blad = b;
                    return false;
                }
            }
        } else if (nazwa == "--db-passfile") {
            if (!wartosc(o.plikHaselBazy)) return false;
        } else if (nazwa == "--share") {
            if (!wartosc(o.grupa)) return false;
            // The name becomes one level of the $share/GRUPA/... filter, where "/", "+" or "#"
            // would change the meaning of the topic.
            for (const char c : o.grupa)
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
                    blad = "--share: nazwa grupy z liter, cyfr, \"_\" i \"-\"";
                    return false;
                }
            if (o.grupa.size() > 64) {
                blad = "--share: nazwa grupy najwyżej 64 znaki";
                return false;
            }
        } else if (nazwa == "--keep") {
            if (!wartosc(v) || !dni(nazwa, v, o.trzymajDni, blad)) return false;
        } else if (nazwa == "--keep-hourly") {
            if (!wartosc(v) || !dni(nazwa, v, o.trzymajGodzinoweDni, blad)) return false;
        } else if (nazwa == "--sep") {
            if (!wartosc(v)) return false;
            if (v != "," && v != ";") {
                blad = "--sep przyjmuje ',' albo ';'";
                return false;
            }
            o.separator = v[0];
        } else {
            blad = "nieznana opcja \"" + nazwa + "\" (zob. --help)";
            return false;
        }
    }
    // Help and version need no broker and no positionals, so the checks below are skipped. A fault
    // found in the loop has still been reported, even next to --help.
    if (o.tryb != OpcjeHub::Tryb::praca) return true;
    if (csv) {
        // Exactly four, in this order; the times stay as text here and are not checked.
        if (pozycyjne.size() != 4) {
            blad = "--csv wymaga: MIEJSCE SYSTEM OD DO (zob. --help)";
            return false;
        }
        o.tryb = OpcjeHub::Tryb::csv;
        o.miejsce = pozycyjne[0];
        o.system = pozycyjne[1];
        o.od = pozycyjne[2];
        o.do_ = pozycyjne[3];
        // The export does not connect to a broker, so MQTT options beside --csv are refused rather
        // than ignored.
        if (mqttPodane || !o.grupa.empty()) {
            blad = "--csv czyta tylko bazę: bez opcji MQTT i --share";
            return false;
        }
        return true;
    }
    if (!pozycyjne.empty()) {
        blad = "nieoczekiwany argument: " + pozycyjne.front() + " (zob. --help)";
        return false;
    }
    // Looks at the values rather than at whether the options were given, so "--sep ," passes here.
    if (o.jednostki || o.separator != ',') {
        blad = "--units i --sep idą tylko z --csv";
        return false;
    }
    if (!o.mqtt.wlaczone) {
        blad = "brak adresu brokera (--mqtt URL)";
        return false;
    }
    if (!sprawdzOpcjeMqtt(o.mqtt, blad)) return false;
    // Without --mqtt-topic the prefix serves as the only filter, so from here on the list is not
    // empty.
    if (o.mqtt.filtry.empty()) o.mqtt.filtry.push_back(o.mqtt.prefiks);
    if (!o.plikHaselBazy.empty() && !jestPostgres(o.baza)) {
        blad = "--db-passfile idzie tylko z --db postgresql://...";
        return false;
    }
    return true;
}

// Repeats facts that the code above decides, such as the default file name in plikSqlite, the four
// words after --csv and the two ways to give a value; a change there needs the same change here.
std::string pomocHub() {
    return "qd72hub: rekordy wszystkich miejsc (qd72rec przez MQTT) w jednej bazie, każdy dokładnie raz.\n"
           "\n"
           "  qd72hub --mqtt URL [--mqtt-topic FILTR ...] [--folder DIR] [--db BAZA] [opcje]\n"
           "      Subskrybuje tematy rejestratorów pod każdym filtrem (\"+\" zastępuje cały poziom,\n"
           "      np. sites/+; poziomy dopasowane przez \"+\" to nazwa miejsca) i zapisuje rekordy,\n"
           "      luki, stany, alarmy i komunikaty. Luki, których miejsce nie ogłosiło, prosi\n"
           "      powtórzyć (qd72rec --keep-sent). Każde zdarzenie to jeden wiersz na stderr.\n"
           "  --mqtt URL          broker: mqtt://host:port albo mqtts://host:port\n"
           "  --mqtt-topic FILTR  filtr tematów, można powtarzać (domyślnie qd72)\n"
           "  --mqtt-ca PLIK      z mqtts://: certyfikaty CA brokera\n"
           "  --mqtt-auth PLIK    użytkownik (wiersz 1) i hasło (wiersz 2) brokera\n"
           "  --share GRUPA       rekordy przez wspólną subskrypcję $share/GRUPA/... (MQTT 5):\n"
           "                      kilka hubów dzieli strumień i pisze do jednej bazy PostgreSQL\n"
           "  --folder DIR        folder huba (domyślnie bieżący): plik bazy SQLite\n"
           "  --db BAZA           plik SQLite (domyślnie DIR/qd72hub.db) albo\n"
           "                      postgresql://użytkownik@host:port/baza (hasło z ~/.pgpass)\n"
           "  --db-passfile PLIK  hasło PostgreSQL z tego pliku (format .pgpass), nie z ~/.pgpass\n"
           "  --keep DNI          rekordy starsze niż DNI dni są usuwane (domyślnie: nigdy)\n"
           "  --keep-hourly DNI   godzinowe minimum, średnia i maksimum kanałów tyle dni\n"
           "                      (domyślnie: zawsze)\n"
           "  --verbose           wypisuje też każdy rekord\n"
           "\n"
           "  qd72hub [--folder DIR] [--db BAZA] --csv MIEJSCE SYSTEM OD DO [--sep ';'] [--units]\n"
           "      Rekordy jednego systemu miejsca z zakresu czasu jako CSV na stdout, jak\n"
           "      qd72rec --csv. OD i DO w ISO 8601 (2026-12-15, 2026-12-15T09:30, ...+01:00);\n"
           "      bez przesunięcia to czas lokalny miejsca. Oba końce wchodzą; minuta albo dzień\n"
           "      jako DO liczy się w całości. --units: jednostki w nagłówku (\"L1 [mm]\").\n"
           "\n"
           "Każda opcja z wartością działa jako \"--opcja WARTOŚĆ\" i \"--opcja=WARTOŚĆ\".\n"
           "SIGTERM, SIGINT i SIGHUP kończą pracę porządnie (kod 0) po zapisaniu tego, co\n"
           "odebrano. Kody wyjścia: 2 zła opcja, 78 coś do poprawienia w ustawieniach (plik\n"
           "hasła, hasło bazy, folder), 1 błąd, który może minąć (baza nieosiągalna przy --csv).\n";
}

}  // namespace qd72::hub
