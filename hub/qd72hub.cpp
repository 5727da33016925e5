// qd72hub: every site's records from MQTT into one database.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "hub/csv_hub.h"
#include "hub/dziennik_hub.h"
#include "hub/hub.h"
#include "hub/opcje_hub.h"

namespace {

using namespace qd72::hub;

// Exit codes as qd72rec's: 2 a bad option, 78 what only an edit fixes, 1 what may heal.
constexpr int kodOpcji = 2, kodUstawien = 78, kodBledu = 1;

void blad(const std::string& t) { std::fprintf(stderr, "qd72hub: %s\n", t.c_str()); }

// The lambda takes copies of the strings, not a reference to o, so it stays valid however long it
// is kept. No database object exists until it is called: csv() calls it at once, main() hands it
// to THub.
THub::Fabryka fabryka(const OpcjeHub& o) {
    if (jestPostgres(o.baza)) return [uri = o.baza, plik = o.plikHaselBazy] { return bazaPostgres(uri, plik); };
    return [plik = plikSqlite(o)] { return bazaSqlite(plik); };
}

// The cast comes before the multiplication so that it is done in 64 bits: 30 days are 2592000000
// ms, more than a 32-bit int holds. A 0 stays 0, which means for ever.
TMagazyn::Ustawienia ustawieniaMagazynu(const OpcjeHub& o) {
    TMagazyn::Ustawienia u;
    u.trzymajMs = static_cast<std::int64_t>(o.trzymajDni) * msDnia;
    u.trzymajGodzinoweMs = static_cast<std::int64_t>(o.trzymajGodzinoweDni) * msDnia;
    return u;
}

int csv(const OpcjeHub& o) {
    ZakresCzasu z;
    std::string b;
    if (!czytajZakres(o.od, o.do_, z, b)) {
        blad(b);
        return kodOpcji;
    }
    // Only a SQLite database has a file to look for. A mistyped --db or --folder ends here with
    // 78, before a store is built.
    if (!jestPostgres(o.baza) && ::access(plikSqlite(o).c_str(), R_OK) != 0) {
        blad("nie ma bazy " + plikSqlite(o));
        return kodUstawien;
    }
    TMagazyn m(fabryka(o)(), ustawieniaMagazynu(o));
    BladBazy bb;
    if (!m.otworz(bb)) {
        blad(bb.tekst);
        return bb.przejsciowy ? kodBledu : kodUstawien;
    }
    // Starts as true, so a failure that leaves it unset counts as one that may heal (exit code 1).
    bool przejsciowy = true;
    long wierszy = 0;
    if (!csvZakresu(m, o.miejsce, o.system, z, qd72::OpcjeCsv(o.separator), o.jednostki, std::cout, b, przejsciowy,
                    &wierszy)) {
        blad(b);
        return przejsciowy ? kodBledu : kodUstawien;
    }
    // An empty table is what was asked for, but a name written wrong would look the same.
    if (wierszy == 0) blad("brak rekordów " + o.miejsce + "/" + o.system + " w tym zakresie");
    // No rows is still a success: the note above goes to stderr, so the table on stdout stays as
    // it is.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of the log that went away must not end the hub.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argumenty(argv + 1, argv + argc);
    OpcjeHub o;
    std::string b;
    if (!czytajOpcjeHub(argumenty, o, b)) {
        blad(b);
        return kodOpcji;
    }
    // Help, version and CSV return from here, before the folder check and the signal mask, which
    // only the running hub needs.
    switch (o.tryb) {
        case OpcjeHub::Tryb::pomoc: std::fputs(pomocHub().c_str(), stdout); return 0;
        case OpcjeHub::Tryb::wersja: std::printf("qd72hub %s\n", QD72_WERSJA); return 0;
        case OpcjeHub::Tryb::csv: return csv(o);
        case OpcjeHub::Tryb::praca: break;
    }
    const std::string folder = o.folder.empty() ? "." : o.folder;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        blad("nie ma folderu " + folder);
        return kodUstawien;
    }
    // The stop signals are taken by this thread alone, after every other started.
    sigset_t sygnaly;
    sigemptyset(&sygnaly);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&sygnaly, s);
    // Must come before THub is built: a thread inherits the mask of the one that starts it. With
    // the signals blocked everywhere they wait for sigwait() below instead of ending the process
    // at once.
    pthread_sigmask(SIG_BLOCK, &sygnaly, nullptr);

    THub::Ustawienia u;
    u.filtry = o.mqtt.filtry;
    u.id = idHuba(folder);
    u.grupa = o.grupa;
    u.magazyn = ustawieniaMagazynu(o);
    u.gadatliwy = o.gadatliwy;
    THub hub(fabryka(o), o.mqtt, u);
    const std::string opisBazy = jestPostgres(o.baza) ? o.baza : plikSqlite(o);
    dziennik("start: baza " + opisBazy + ", broker " + qd72::adresMqtt(o.mqtt) + ", tematy " + [&] {
        std::string t;
        for (const std::string& f : u.filtry) t += (t.empty() ? "" : ", ") + f;
        return t;
    }() + (u.grupa.empty() ? "" : ", grupa " + u.grupa) + ", identyfikator " + u.id);
    // From the start line on, messages go to dziennik() instead of blad(), so both ways out close
    // it before they return.
    if (!hub.uruchom(b)) {
        dziennik(b);
        zamknijDziennik();
        return kodUstawien;
    }
    int s = 0;
    // The main thread sleeps here until one of the three signals comes; SIGHUP stops the hub too.
    // The log is closed last, so that the stop itself can still be written.
    sigwait(&sygnaly, &s);
    dziennik("zatrzymywanie (sygnał " + std::to_string(s) + ")");
    hub.zatrzymaj();
    dziennik("zatrzymano");
    zamknijDziennik();
    return 0;
}
