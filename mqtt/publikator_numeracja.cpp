// The publisher's records from their hand-over to the queue: seq numbers and their
// reservation on disk, the queue on disk or in memory while the disk fails, gaps.
#include "mqtt/publikator_wnetrze.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "files/plik.h"

namespace qd72 {

using namespace publikacja;

// Picks up the numbering from what the open queue holds on disk. It turns numeracja on, and until
// that happens numeruj() and pominNumery() return false and records wait without a seq.
void TPublikatorMqtt::Wnetrze::ustalNumeracje() {
    numeracja = true;
    dyskDziala = true;
    potwierdzony = kolejka.potwierdzone();
    ostatniWyslany = potwierdzony;
    const std::uint64_t uzyty = kolejka.ostatniUzyty(), zarezerwowane = kolejka.zarezerwowane();
    rezerwacja = zarezerwowane;
    // Starts past both the last seq used and the last one reserved, since a number reserved by the
    // previous run may have gone out without reaching the queue. With 1040 used and 2000 reserved,
    // the next seq is 2001.
    nastepnySeq = std::max(uzyty, zarezerwowane) + 1;
    ostatniSeqA = nastepnySeq - 1;
    potwierdzonySeqA = potwierdzony;
    std::uint64_t ogloszoneDo = 0;
    const std::string tekstLuk = kolejka.czytajPlik("luki");
    for (const std::string_view w : wiersze(tekstLuk)) {
        Luka l;
        char powodL[32] = {};
        unsigned long long a = 0, b = 0;
        const std::string t(w);
        // A "do N" line says gaps are already announced through N; a "luka A B reason" line is a
        // gap still to be announced. The reason is one word of at most 31 characters, and lines of
        // neither form are skipped.
        if (std::sscanf(t.c_str(), "do %llu", &a) == 1) {
            ogloszoneDo = a;
        } else if (std::sscanf(t.c_str(), "luka %llu %llu %31s", &a, &b, powodL) == 3 && a <= b) {
            doOgloszenia.push_back({a, b, powodL, 0});
        }
    }
    if (uzyty > potwierdzony)
        zglos("MQTT: w kolejce czekają rekordy seq " + std::to_string(potwierdzony + 1) + "-" + std::to_string(uzyty) +
              " z poprzedniego uruchomienia");
    const std::uint64_t znane = std::max(uzyty, ogloszoneDo);
    // Announces the reserved numbers the last run left unused: with 1040 used and 2000 reserved,
    // the gap is 1041-2000. If the file says "do 1500", only 1501-2000 is announced, so the same
    // numbers do not become a second gap.
    if (zarezerwowane > znane) ogloszLuke({znane + 1, zarezerwowane, "restart", 0});
    const std::string tekstStatusow = kolejka.czytajPlik("statusy");
    // Each line is system, tab, "1" when overdue, tab, JSON. Lines without two tabs are skipped,
    // as is everything once maxSystemow systems are held.
    for (const std::string_view w : wiersze(tekstStatusow)) {
        const auto t1 = w.find('\t');
        const auto t2 = t1 == std::string_view::npos ? t1 : w.find('\t', t1 + 1);
        if (t2 == std::string_view::npos || statusy.size() >= limity.maxSystemow) continue;
        StatusSystemu& s = statusy[std::string(w.substr(0, t1))];
        s.zalegly = w.substr(t1 + 1, t2 - t1 - 1) == "1";
        s.json.assign(w.substr(t2 + 1));
        s.system.assign(w.substr(0, t1));
    }
    kolejka.przewin(potwierdzony);
}

// Takes a finished gap, whose bounds no longer change. It stays in doOgloszenia while there is no
// connection.
void TPublikatorMqtt::Wnetrze::ogloszLuke(Luka l) {
    if (l.powod == "queue_full") {
        zglos("MQTT: kolejka znów przyjmuje rekordy; nie opublikowano " + std::to_string(l.do_ - l.od + 1) + " (seq " +
              zakres(l.od, l.do_) + ")");
    } else {
        zglos("MQTT: luka w numeracji: seq " + zakres(l.od, l.do_) + " nie zostanie opublikowane (" +
              opisLuki(l.powod) + ")");
    }
    doOgloszenia.push_back(std::move(l));
    lukiZmienione = true;
    if (polaczony) wyslijLuki();
}

// Ends the gap that pomin() has been extending and announces it; does nothing when none is open.
// Call it when a later record has been accepted or when a gap of another kind begins.
void TPublikatorMqtt::Wnetrze::zamknijLuke() {
    if (!otwartaLuka) return;
    Luka l = std::move(*otwartaLuka);
    otwartaLuka.reset();
    ogloszLuke(std::move(l));
}

// Gathers neighbouring lost numbers into one gap, so a long outage gives one announcement and one
// operator line. With 5-7 open as "queue_full", 8 for the same reason makes it 5-8; then 9 as
// "memory_full" announces 5-8 and opens 9-9.
void TPublikatorMqtt::Wnetrze::pomin(std::uint64_t od, std::uint64_t do_, const char* powodLuki,
                                     const std::string& opis) {
    if (otwartaLuka && (otwartaLuka->powod != powodLuki || otwartaLuka->do_ + 1 != od)) zamknijLuke();
    if (otwartaLuka) {
        otwartaLuka->do_ = do_;
        return;
    }
    otwartaLuka = Luka{od, do_, powodLuki, 0};
    if (!opis.empty())
        zglos("MQTT: rekordy od seq " + std::to_string(od) + " nie trafiają do kolejki: " + opis +
              " (są tylko w pliku pomiarów)");
}

// Uses up ile numbers for records that were dropped before they got one. False means there is no
// numbering yet and nothing was used, so the caller must keep its count.
bool TPublikatorMqtt::Wnetrze::pominNumery(std::uint64_t ile, const char* powodLuki) {
    if (ile == 0) return true;
    if (!numeracja) return false;
    // The batch holds lower numbers than this gap. Written later, any of them the queue refused
    // would open a gap behind a higher one, and gaps would no longer run in seq order.
    zapiszPorcje();  // what came before them first
    pomin(nastepnySeq, nastepnySeq + ile - 1, powodLuki);
    nastepnySeq += ile;
    return true;
}

// Appends one queue line to porcja: seq, topic level, "z" or "-", JSON, separated by tabs.
// wpisZLinii() and probujDysk() rely on the same layout. False only when there is no numbering
// yet.
bool TPublikatorMqtt::Wnetrze::numeruj(Czas czas, std::string_view linia, std::string_view bateria,
                                       std::string_view temperatura, std::string_view blad, std::string_view jednostki,
                                       bool zarejestrowany) {
    if (!numeracja) return false;
    // The JSON is built before a number is taken, so a line that is not a record uses no seq and
    // leaves no hole.
    if (!jsonRekordu(linia, czas, bateria, temperatura, blad, jednostki, widok, json)) return true;  // checked before
    const std::uint64_t seq = nastepnySeq++;
    const std::size_t od = porcja.size();
    char cyfry[24];
    const int n = std::snprintf(cyfry, sizeof cyfry, "%llu", static_cast<unsigned long long>(seq));
    porcja.append(cyfry, static_cast<std::size_t>(n)).append(1, '\t').append(poziomTematu(json.system));
    porcja.append(zarejestrowany ? "\tz\t" : "\t-\t");
    jsonZSeq(seq, json.reszta, porcja);
    porcja.push_back('\n');
    // Keeps an offset and a length rather than a pointer, because porcja may move in memory as it
    // grows.
    linie.push_back({seq, od, porcja.size() - od});
    return true;
}

// Holds a record that cannot be numbered yet, counting it against the same maxPamieci as the
// records in pamiec.
void TPublikatorMqtt::Wnetrze::czekaj(Surowy s) {
    const std::uint64_t rozmiar =
        s.linia.size() + s.bateria.size() + s.temperatura.size() + s.blad.size() + s.jednostki.size() + 64;
    if (bajtyPamieci + rozmiar > limity.maxPamieci) {
        if (!brakPamieciZgloszony)
            zglos("MQTT: pamięć na rekordy czekające na numer seq pełna (" + std::to_string(limity.maxPamieci) +
                  " B); kolejne nie trafią do brokera, ich numery będą luką");
        brakPamieciZgloszony = true;
        // The dropped record and the drops counted before it still take numbers later, so that
        // consumers see a gap. If 2 are dropped here and the next record fits, it carries the 2
        // along: numbering from 101 gives the gap 101-102 and the record 103.
        brakPamieciNaKoncu += 1 + s.przeciazenie + s.brakPamieci;
        return;
    }
    s.przeciazenie += przeciazenieNaKoncu;
    s.brakPamieci += brakPamieciNaKoncu;
    przeciazenieNaKoncu = brakPamieciNaKoncu = 0;
    bajtyPamieci += rozmiar;
    czekajace.push_back(std::move(s));
}

// Numbers the waiting records in the order they came, each after the drops counted before it. The
// trailing counts follow only when no record waits any more.
void TPublikatorMqtt::Wnetrze::nadajCzekajacym() {
    while (!czekajace.empty() && numeracja) {
        Surowy& s = czekajace.front();
        pominNumery(s.przeciazenie, "overload");
        pominNumery(s.brakPamieci, "memory_full");
        numeruj(s.czas, s.linia, s.bateria, s.temperatura, s.blad, s.jednostki, s.zarejestrowany);
        // Must be the same sum as in czekaj(), or bajtyPamieci drifts away from what is really
        // held.
        bajtyPamieci -= s.linia.size() + s.bateria.size() + s.temperatura.size() + s.blad.size() + s.jednostki.size() + 64;
        czekajace.pop_front();
        if (porcja.size() >= (1u << 20)) zapiszPorcje();
    }
    if (czekajace.empty() && pominNumery(przeciazenieNaKoncu, "overload")) przeciazenieNaKoncu = 0;
    if (czekajace.empty() && pominNumery(brakPamieciNaKoncu, "memory_full")) brakPamieciNaKoncu = 0;
    if (czekajace.empty()) brakPamieciZgloszony = false;
}

// One round of the publisher's thread over what publikuj() handed over. The lock covers only the
// swap of the two buffers, so callers do not wait for JSON or disk work.
void TPublikatorMqtt::Wnetrze::przyjmij() {
    odbierzRezerwacje();
    sygnal.store(false);  // before taking, so that a record handed over meanwhile wakes the thread again
    wzieteZ.wyczysc();
    {
        std::lock_guard<std::mutex> l(mWejscia);
        std::swap(przekazane, wzieteZ);
    }
    const std::string& d = wzieteZ.dane;
    std::size_t poz = 0;
    for (const Wejscie& e : wzieteZ.wejscia) {
        // The five texts of a record lie end to end in dane, with their lengths in dl. The views
        // stay valid until wzieteZ is cleared in the next round.
        const std::string_view linia(d.data() + poz, e.dl[0]), bat(d.data() + poz + e.dl[0], e.dl[1]),
            temp(d.data() + poz + e.dl[0] + e.dl[1], e.dl[2]),
            blad(d.data() + poz + e.dl[0] + e.dl[1] + e.dl[2], e.dl[3]),
            jedn(d.data() + poz + e.dl[0] + e.dl[1] + e.dl[2] + e.dl[3], e.dl[4]);
        poz += std::size_t{e.dl[0]} + e.dl[1] + e.dl[2] + e.dl[3] + e.dl[4];
        nadajCzekajacym();
        // A record is numbered directly only when no record or drop count is waiting; otherwise it
        // would overtake them and seq would not follow the order of arrival.
        if (czekajace.empty() && przeciazenieNaKoncu == 0 && brakPamieciNaKoncu == 0 && numeracja) {
            pominNumery(e.pominietePrzed, "overload");
            numeruj(e.czas, linia, bat, temp, blad, jedn, e.zarejestrowany);
        } else {
            czekaj(Surowy{e.czas, std::string(linia), std::string(bat), std::string(temp), std::string(blad),
                          std::string(jedn), e.zarejestrowany, e.pominietePrzed, 0});
        }
        if (porcja.size() >= (1u << 20)) zapiszPorcje();
    }
    przeciazenieNaKoncu += wzieteZ.pominieteNaKoncu;
    nadajCzekajacym();
    zapiszPorcje();
    for (const auto& [system, zalegly] : wzieteZ.zaleglosci) ustawZaleglosc(system, zalegly);
    if (wzieteZ.komunikaty) {
        komunikaty = std::move(wzieteZ.komunikaty);
        if (polaczony) wyslijKomunikaty();
    }
    przyjmijAlarmy();
    // Comes after the numbering, so the reserve is measured against the numbers this round has
    // used.
    rezerwujJesliTrzeba();
    ostatniSeqA = nastepnySeq - 1;
}

// Splits a line built by numeruj() back into its fields; the three tabs must be there. The JSON is
// all that follows the third tab.
TKolejkaMqtt::Wpis TPublikatorMqtt::Wnetrze::wpisZLinii(std::string_view l) {
    TKolejkaMqtt::Wpis w;
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    const auto t1 = l.find('\t'), t2 = l.find('\t', t1 + 1), t3 = l.find('\t', t2 + 1);
    w.seq = std::strtoull(std::string(l.substr(0, t1)).c_str(), nullptr, 10);
    w.system.assign(l.substr(t1 + 1, t2 - t1 - 1));
    w.zarejestrowany = l.substr(t2 + 1, t3 - t2 - 1) == "z";
    w.json.assign(l.substr(t3 + 1));
    return w;
}

void TPublikatorMqtt::Wnetrze::doPamieci(std::string_view linia) {
    TKolejkaMqtt::Wpis w = wpisZLinii(linia);
    if (bajtyPamieci + w.json.size() + w.system.size() + 64 > limity.maxPamieci) {
        pomin(w.seq, w.seq, "memory_full",
              "pamięć na rekordy pełna (" + std::to_string(limity.maxPamieci) + " B), dysk nie przyjmuje kolejki");
        return;
    }
    // This record is kept, so a gap before it can grow no further.
    zamknijLuke();
    bajtyPamieci += w.json.size() + w.system.size() + 64;
    pamiec.push_back(std::move(w));
}

// Sends later batches to memory and sets the time of the next try. The operator line appears once
// per outage, not on each failed try.
void TPublikatorMqtt::Wnetrze::dyskNieDziala(const std::string& blad) {
    if (dyskDziala || !bladDyskuZgloszony)
        zglos("MQTT: kolejka na dysku nie działa (" + blad + "); rekordy czekają w pamięci (do " +
              std::to_string(limity.maxPamieci >> 20) + " MiB)" +
              (numeracja ? " i idą do brokera" : ", aż kolejka zadziała: bez niej nie wiadomo, od którego seq iść"));
    bladDyskuZgloszony = true;
    dyskDziala = false;
    dyskA = false;
    nastepnaProbaDysku = Zegar::now() + ms(limity.probaDyskuMs);
}

void TPublikatorMqtt::Wnetrze::dyskWrocil() {
    dyskDziala = true;
    dyskA = true;
    if (bladDyskuZgloszony) zglos("MQTT: kolejka na dysku znów działa");
    bladDyskuZgloszony = false;
}

// Writes the batch to disk and sorts out what was not taken: a full queue turns it into a gap, a
// failing disk moves it to memory. With 21-25 in the batch, 2 written and the queue full, 21-22
// are on disk and 23-25 become a gap.
void TPublikatorMqtt::Wnetrze::zapiszPorcje() {
    if (linie.empty()) return;
    std::size_t zapisane = 0;
    std::string blad;
    TKolejkaMqtt::Zapis wynik = TKolejkaMqtt::Zapis::blad;
    // While the disk is marked as failed, a batch may test it only if pamiec is empty; otherwise
    // newer records would be queued ahead of the older ones in memory.
    const bool proba = !dyskDziala && kolejka.otwarta() && pamiec.empty() && Zegar::now() >= nastepnaProbaDysku;
    if (dyskDziala || proba) wynik = kolejka.dopisz(porcja, linie, zapisane, blad);
    if (proba && zapisane > 0) dyskWrocil();
    if (proba && wynik != TKolejkaMqtt::Zapis::ok) nastepnaProbaDysku = Zegar::now() + ms(limity.probaDyskuMs);
    if (zapisane > 0) zamknijLuke();
    if (wynik == TKolejkaMqtt::Zapis::pelna) {
        for (std::size_t i = zapisane; i < linie.size(); ++i) pomin(linie[i].seq, linie[i].seq, "queue_full", blad);
    } else if (wynik == TKolejkaMqtt::Zapis::blad) {
        if (dyskDziala) dyskNieDziala(blad);
        for (std::size_t i = zapisane; i < linie.size(); ++i)
            doPamieci(std::string_view(porcja).substr(linie[i].od, linie[i].dlugosc));
    }
    porcja.clear();
    linie.clear();
}

// Opens the queue if that has not succeeded yet, then moves the records in memory to disk. With
// nothing in memory, the next batch in zapiszPorcje() does the testing.
void TPublikatorMqtt::Wnetrze::probujDysk(Zegar::time_point teraz) {
    if (dyskDziala || teraz < nastepnaProbaDysku) return;
    std::string blad;
    if (!kolejka.otwarta()) {
        nastepnaProbaDysku = teraz + ms(limity.probaDyskuMs);
        if (kolejka.otworz(blad) != TKolejkaMqtt::Otwarcie::ok) return;
        ustalNumeracje();
        // ustalNumeracje() marks the disk as working, but no write has proved it yet. The next
        // batch is let through as a test at once.
        dyskDziala = false;
        nastepnaProbaDysku = teraz;
        rezerwujJesliTrzeba();
    }
    if (!pamiec.empty()) {
        nastepnaProbaDysku = teraz + ms(limity.probaDyskuMs);
        std::string tekst;
        std::vector<TKolejkaMqtt::Linia> l;
        for (const TKolejkaMqtt::Wpis& w : pamiec) {
            const std::size_t od = tekst.size();
            tekst.append(std::to_string(w.seq)).append(1, '\t').append(w.system);
            tekst.append(w.zarejestrowany ? "\tz\t" : "\t-\t").append(w.json).append(1, '\n');
            l.push_back({w.seq, od, tekst.size() - od});
        }
        std::size_t zapisane = 0;
        const TKolejkaMqtt::Zapis wynik = kolejka.dopisz(tekst, l, zapisane, blad);
        for (std::size_t i = 0; i < zapisane; ++i) {
            bajtyPamieci -= pamiec.front().json.size() + pamiec.front().system.size() + 64;
            pamiec.pop_front();
            // The front record is gone, so the position moves back by one to keep pointing at the
            // same record.
            if (pamiecPoz > 0) --pamiecPoz;
        }
        // A remainder in memory keeps the disk marked as failed, so new batches line up behind it.
        if (wynik != TKolejkaMqtt::Zapis::ok) return;
        dyskWrocil();
    }
}

// Takes over the result the reservation job left behind. Success or failure, it clears
// rezerwacjaWToku, without which no further reservation could be ordered.
void TPublikatorMqtt::Wnetrze::odbierzRezerwacje() {
    WynikRezerwacji w;
    {
        std::lock_guard<std::mutex> l(mWynikow);
        if (!wynikRezerwacji.jest) return;
        w = std::move(wynikRezerwacji);
        wynikRezerwacji = {};
    }
    rezerwacjaWToku = false;
    if (w.ok) {
        rezerwacja = std::max(rezerwacja, w.do_);
        if (polaczony) wyslijLuki();
        if (bladRezerwacji) zglos("MQTT: numery seq znów rezerwowane na dysku");
        bladRezerwacji = false;
    } else {
        if (!bladRezerwacji)
            zglos("MQTT: nie można zarezerwować numerów seq (" + w.blad + "); rekordy czekają z wysłaniem");
        bladRezerwacji = true;
        nastepnaProbaRezerwacji = Zegar::now() + ms(limity.probaDyskuMs);
    }
}

// Orders a new block once fewer than half a block of reserved numbers is left, one order at a
// time. With a blokSeq of 1000, say, and 1000 reserved, nothing happens at 500 used; at 501 it
// asks for 1501.
void TPublikatorMqtt::Wnetrze::rezerwujJesliTrzeba() {
    if (!numeracja || rezerwacjaWToku || !kolejka.otwarta()) return;
    const std::uint64_t uzyty = nastepnySeq - 1;
    if (rezerwacja >= uzyty + blokSeq / 2) return;
    if (bladRezerwacji && Zegar::now() < nastepnaProbaRezerwacji) return;
    rezerwacjaWToku = true;
    const std::uint64_t nowa = uzyty + blokSeq;
    // The job touches the publisher's state only through wynikRezerwacji, under mWynikow; the
    // woken thread applies it in odbierzRezerwacje().
    rezerwator.zlec([this, nowa] {
        std::string b;
        const bool ok = kolejka.zarezerwuj(nowa, b);
        {
            std::lock_guard<std::mutex> l(mWynikow);
            wynikRezerwacji = {true, ok, nowa, b};
        }
        obudz();
    });
}

}  // namespace qd72
