/*
 * Runs one background thread that holds the broker connection and works with the queue on disk.
 * Calls that hand over data do no disk or network work: they leave it in przekazane under mWejscia
 * and write to the pipe budzik, which ends the thread's poll. petla then takes the data over,
 * retries the disk, connects, sends and waits, while periodic flushes go to the helper utrwalacz.
 * uruchom prepares everything before the thread starts; the destructor sets koniec, wakes the
 * thread and joins it after zamknij has finished.
 */
#include "mqtt/publikator.h"

#include <fcntl.h>
#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mqtt/publikator_wnetrze.h"

namespace qd72 {

using namespace publikacja;

namespace {

void bibliotekaMqtt() {
    static std::once_flag raz;
    std::call_once(raz, [] { mosquitto_lib_init(); });
}

}  // namespace

// Until the thread runs, messages are kept in naPoczatek, and petla hands them on, so the callback
// is not entered from inside uruchom.
void TPublikatorMqtt::Wnetrze::zglos(const std::string& t) {
    if (!watekRuszyl) naPoczatek.push_back(t);
    else if (zdarzenie) zdarzenie(t);
}

void TPublikatorMqtt::Wnetrze::obudz() {
    // A set flag means a byte has already been sent, so many records in a row can cost one write.
    // The write's result needs no handling: the pipe does not block, and a full one already wakes
    // the poll.
    if (!sygnal.exchange(true)) {
        const char c = 'r';
        if (::write(budzik[1], &c, 1) < 0) {
        }
    }
}

std::string TPublikatorMqtt::Wnetrze::tekstLuk(std::uint64_t ogloszoneDo) const {
    std::string t;
    if (ogloszoneDo > 0) t = "do " + std::to_string(ogloszoneDo) + "\n";
    for (const Luka& l : doOgloszenia)
        t.append("luka ").append(std::to_string(l.od)).append(" ").append(std::to_string(l.do_)).append(" ")
            .append(l.powod).append("\n");
    return t;
}

std::string TPublikatorMqtt::Wnetrze::tekstStatusow() const {
    std::string t;
    for (const auto& [system, s] : statusy)
        t.append(system).append(s.zalegly ? "\t1\t" : "\t0\t").append(s.json).append("\n");
    return t;
}

void TPublikatorMqtt::Wnetrze::utrwal() {
    if (!kolejka.otwarta()) return;
    zapiszPotwierdzone();
    std::vector<std::string> pliki = kolejka.sprzatnij();
    std::string luki, stany;
    if (lukiZmienione) luki = tekstLuk(0);
    if (statusyZmienione) stany = tekstStatusow();
    // An empty text is valid content, with no gaps left, so the flags and not the texts decide
    // what is written. The helper gets texts built on this thread and so does not read the lists
    // while the loop changes them; a later change sets its flag again for the next round.
    const bool zapiszLuki = lukiZmienione, zapiszStatusy = statusyZmienione;
    lukiZmienione = statusyZmienione = false;
    utrwalacz.zlec([this, pliki = std::move(pliki), luki = std::move(luki), stany = std::move(stany), zapiszLuki,
                    zapiszStatusy] {
        TKolejkaMqtt::utrwalPliki(pliki, kolejka.katalog());
        if (zapiszLuki) kolejka.zapiszPlik("luki", luki);
        if (zapiszStatusy) kolejka.zapiszPlik("statusy", stany);
    });
}

void TPublikatorMqtt::Wnetrze::obsluz(ms czekaj) {
    pollfd p[2] = {{budzik[0], POLLIN, 0}, {-1, 0, 0}};
    nfds_t n = 1;
    const int gniazdo = mosq != nullptr ? mosquitto_socket(mosq) : -1;
    if (gniazdo >= 0) {
        // Asking for POLLOUT with nothing to write would make poll return at once, again and
        // again, as an idle socket is writable.
        p[1] = {gniazdo, static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0};
        n = 2;
    }
    const int r = ::poll(p, n, static_cast<int>(czekaj.count()));
    if (r > 0 && (p[0].revents & POLLIN) != 0) oproznijBudzik();
    if (mosq == nullptr) return;
    int rc = MOSQ_ERR_SUCCESS;
    if (n == 2 && (p[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) rc = mosquitto_loop_read(mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS && n == 2 && (p[1].revents & POLLOUT) != 0) rc = mosquitto_loop_write(mosq, 1);
    // Runs after a timeout as well, since the library does its keepalive here; the socket is asked
    // for again because the calls above may have closed it.
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0) rc = mosquitto_loop_misc(mosq);
    if (rc != MOSQ_ERR_SUCCESS && !przerwane) {
        przerwane = true;
        rcRozlaczenia = rc;
    }
}

void TPublikatorMqtt::Wnetrze::petla() {
    pthread_setname_np(pthread_self(), "qd72-mqtt");
    // Must be set before the loop below: otherwise zglos would append to naPoczatek while it is
    // being walked.
    watekRuszyl = true;
    for (const std::string& t : naPoczatek) zglos(t);
    naPoczatek.clear();
    auto utrwalenie = Zegar::now() + okresUtrwalania;
    while (!koniec) {
        auto teraz = Zegar::now();
        przyjmij();
        probujDysk(teraz);
        if (mosq == nullptr && teraz >= nastepnaProba) polacz();
        if (polaczony && krotkie > 0 && teraz - czasPolaczenia > stalePolaczenie) {
            krotkie = 0;
            krotkieZgloszone = false;
        }
        bool doKonca = false;
        if (polaczony) doKonca = podawaj();
        if (polaczony && !przerwane) podawajPowtorke();
        // Each system's last state: at once when the queue is sent, at most once a second
        // per system while it is not.
        if (polaczony) wyslijStatusy(Zegar::now(), doKonca);
        if (przerwane) {
            zerwane(true);
            continue;
        }
        teraz = Zegar::now();
        // The wait ends at the nearest deadline, after a second at the latest. With the flush due
        // in 400 ms and, with no client, the next attempt in 250 ms, it is 250 ms; a byte in the
        // pipe cuts it short.
        auto czekaj = std::min(ms(1000), doCzasu(utrwalenie, teraz));
        if (mosq == nullptr) czekaj = std::min(czekaj, doCzasu(nastepnaProba, teraz));
        if (!dyskDziala && (!kolejka.otwarta() || !pamiec.empty()))
            czekaj = std::min(czekaj, doCzasu(nastepnaProbaDysku, teraz));
        obsluz(czekaj);
        if (przerwane) zerwane(true);
        if (Zegar::now() >= utrwalenie) {
            utrwal();
            utrwalenie = Zegar::now() + okresUtrwalania;
        }
    }
    zamknij();
}

// Runs on the publisher's thread after its loop has ended. Order matters: records get their
// numbers and a last try at the disk first, then go out, then what is lost is noted, and the
// counters are stored near the end.
void TPublikatorMqtt::Wnetrze::zamknij() {
    przyjmij();
    if (rezerwacjaWToku) {
        // The seqs being reserved, so that the records numbered under them can go out.
        rezerwator.zakoncz();
        odbierzRezerwacje();
    }
    if (!dyskDziala) {
        nastepnaProbaDysku = {};
        probujDysk(Zegar::now());
    }
    if (mosq != nullptr && polaczony) {
        podawaj();
        wyslijStatusy(Zegar::now(), true);
        const auto koniecCzekania = Zegar::now() + czasZamykania;
        while (!wLocie.empty() && polaczony && !przerwane && Zegar::now() < koniecCzekania) {
            obsluz(std::min(ms(100), doCzasu(koniecCzekania, Zegar::now())));
            if (!przerwane && polaczony) podawaj();
        }
        if (!przerwane) {
            // A clean end sends no will: say it ourselves.
            mosquitto_publish_v5(mosq, nullptr, tematStanu.c_str(), 7, "offline", 1, true, nullptr);
            mosquitto_disconnect_v5(mosq, 0, nullptr);
            // A second limit of the same length, so with a silent broker the end can take about
            // twice czasZamykania. The library gives no socket once it has closed the connection.
            const auto koniecZamykania = Zegar::now() + czasZamykania;
            while (mosquitto_socket(mosq) >= 0 && Zegar::now() < koniecZamykania)
                obsluz(std::min(ms(100), doCzasu(koniecZamykania, Zegar::now())));
        }
    }
    if (mosq != nullptr) mosquitto_destroy(mosq);
    mosq = nullptr;
    polaczony = false;

    // Records only memory held are gone with the program; records that never got a seq
    // were never numbered.
    for (const TKolejkaMqtt::Wpis& p : pamiec)
        if (p.seq > potwierdzony) pomin(p.seq, p.seq, "shutdown");
    if (!czekajace.empty())
        zglos("MQTT: " + std::to_string(czekajace.size()) +
              " rekordów nie opublikowano: zabrakło numerów seq zapisanych na dysku");
    zamknijLuke();
    rezerwator.zakoncz();
    // The helper ends before the last writes below, so an older copy of the gaps or statuses
    // cannot replace the final one.
    utrwalacz.zakoncz();
    if (!kolejka.otwarta()) return;
    zapiszPotwierdzone();
    // What was reserved and not used would be a gap at the next start: given back.
    std::string blad;
    // With nastepnySeq 131 and numbers reserved through 200, the reservation is cut to 130, so 131
    // to 200 are not left behind as a gap of 70.
    const std::uint64_t ostatni = nastepnySeq - 1;
    if (numeracja && (!kolejka.zarezerwuj(ostatni, blad) || !kolejka.zapiszPlik("luki", tekstLuk(ostatni))))
        zglos("MQTT: nie zapisano stanu kolejki: " + blad);
    if (statusyZmienione) kolejka.zapiszPlik("statusy", tekstStatusow());
    TKolejkaMqtt::utrwalPliki(kolejka.sprzatnij(), kolejka.katalog());
}


TPublikatorMqtt::TPublikatorMqtt(OpcjeMqtt opcje, std::string folder, Zdarzenie zdarzenie, Limity limity)
    : w_(std::make_unique<Wnetrze>(std::move(opcje), std::move(folder), std::move(zdarzenie), limity)) {}

TPublikatorMqtt::TPublikatorMqtt(OpcjeMqtt opcje, std::string folder, Zdarzenie zdarzenie)
    : TPublikatorMqtt(std::move(opcje), std::move(folder), std::move(zdarzenie), Limity{}) {}

TPublikatorMqtt::~TPublikatorMqtt() {
    if (w_->watek.joinable()) {
        // koniec is set before the byte is sent, so the woken thread sees it. obudz would not do:
        // with its flag already set it writes nothing.
        w_->koniec = true;
        const char c = 'k';
        if (::write(w_->budzik[1], &c, 1) < 0) {
        }
        w_->watek.join();
    }
    for (const int fd : w_->budzik)
        if (fd >= 0) ::close(fd);
    // The password is not left behind in freed memory.
    std::fill(w_->haslo.haslo.begin(), w_->haslo.haslo.end(), '\0');
}

// przejsciowy tells the caller whether trying again later can help: a folder held by another
// process, lack of memory or a failed pipe set it, wrong options do not.
bool TPublikatorMqtt::uruchom(std::string& blad, bool* przejsciowy) {
    Wnetrze& w = *w_;
    if (przejsciowy) *przejsciowy = false;
    if (w.watek.joinable()) return true;
    if (!w.opcje.wlaczone) {
        blad = "MQTT: brak adresu brokera (--mqtt)";
        return false;
    }
    if (!sprawdzOpcjeMqtt(w.opcje, blad)) return false;
    bibliotekaMqtt();
    if (!w.opcje.plikHasla.empty()) {
        if (!czytajHasloMqtt(w.opcje.plikHasla, w.haslo, blad)) return false;
        w.maHaslo = true;
        struct stat st {};
        if (::stat(w.opcje.plikHasla.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            w.naPoczatek.push_back("MQTT: plik " + w.opcje.plikHasla +
                                   " z hasłem mogą czytać inni użytkownicy; zalecane: chmod 600");
    }
    if (!w.opcje.plikCa.empty() && ::access(w.opcje.plikCa.c_str(), R_OK) != 0) {
        blad = "--mqtt-ca: nie można odczytać pliku " + w.opcje.plikCa + ": " + std::strerror(errno);
        return false;
    }
    w.wersja5 = w.limity.mqtt5;
    std::string bladKolejki;
    switch (w.kolejka.otworz(bladKolejki)) {
        case TKolejkaMqtt::Otwarcie::zajeta:
            blad = bladKolejki;
            if (przejsciowy) *przejsciowy = true;
            return false;
        case TKolejkaMqtt::Otwarcie::ok: w.ustalNumeracje(); break;
        // A disk that cannot be used does not stop the start: the publisher runs without the
        // queue's files and petla keeps retrying through probujDysk.
        case TKolejkaMqtt::Otwarcie::blad: w.dyskNieDziala(bladKolejki); break;
    }
    w.adres = adresMqtt(w.opcje);
    w.klient = w.kolejka.klient();
    w.tematStanu = w.opcje.prefiks + "/recorder/" + w.klient + "/status";
    w.tematKomunikatow = w.opcje.prefiks + "/recorder/" + w.klient + "/messages";
    w.tematProsb = w.opcje.prefiks + "/recorder/" + w.klient + "/replay";
    if (!w.kolejka.poprzedniKlient().empty())
        w.naPoczatek.push_back("MQTT: nowy identyfikator klienta " + w.klient + " (folder był używany jako " +
                               w.kolejka.poprzedniKlient() + " na innym komputerze lub w innym miejscu)");

    // Settings the library refuses fail here, not later on the thread.
    errno = 0;
    mosquitto* proba = w.nowyKlient(blad);
    if (proba == nullptr) {
        if (przejsciowy) *przejsciowy = errno == ENOMEM;
        return false;
    }
    mosquitto_destroy(proba);

    if (::pipe2(w.budzik, O_NONBLOCK | O_CLOEXEC) != 0) {
        blad = std::string("MQTT: ") + std::strerror(errno);
        if (przejsciowy) *przejsciowy = true;
        return false;
    }
    w.rezerwujJesliTrzeba();
    // Set after the pipe exists, because publikuj and the setters test it before they write to the
    // pipe.
    w.uruchomiony = true;
    w.watek = std::thread([&w] { w.petla(); });
    return true;
}

TPublikatorMqtt::Przyjecie TPublikatorMqtt::publikuj(const Rekord& r) {
    Wnetrze& w = *w_;
    const std::size_t razem = r.linia.size() + r.bateria.size() + r.temperatura.size() + r.blad.size() + r.jednostki.size();
    if (r.linia.size() > maxLinii || razem - r.jednostki.size() > 4 * maxLinii) return Przyjecie::nieRekord;
    thread_local WidokRekordu widok;
    if (!czytajRekord(r.linia, widok)) return Przyjecie::nieRekord;
    if (!w.uruchomiony) return Przyjecie::bladZapisu;
    Przyjecie wynik = Przyjecie::wKolejce;
    {
        std::lock_guard<std::mutex> l(w.mWejscia);
        Wnetrze::Przekazane& p = w.przekazane;
        if (p.dane.size() + razem > maxPrzekazania) {
            // Refused records are counted and the number travels with the next accepted one, which
            // marks the place of the gap: A in, B and C refused, D in gives D the value 2, and the
            // counter starts again at 0.
            ++p.pominieteNaKoncu;
            wynik = Przyjecie::pelna;
        } else {
            auto dl = [](std::string_view t) { return static_cast<std::uint32_t>(t.size()); };
            // dane holds the texts end to end and the lengths here are the way to cut them apart,
            // so their order must match that of the appends below.
            p.wejscia.push_back({r.czas, {dl(r.linia), dl(r.bateria), dl(r.temperatura), dl(r.blad), dl(r.jednostki)},
                                 r.zarejestrowany, p.pominieteNaKoncu});
            p.pominieteNaKoncu = 0;
            p.dane.append(r.linia).append(r.bateria).append(r.temperatura).append(r.blad).append(r.jednostki);
        }
    }
    w.obudz();
    return wynik;
}

void TPublikatorMqtt::ustawZaleglosc(std::string_view system, bool zalegly) {
    {
        std::lock_guard<std::mutex> l(w_->mWejscia);
        w_->przekazane.zaleglosci[std::string(system)] = zalegly;
    }
    if (w_->uruchomiony) w_->obudz();
}

void TPublikatorMqtt::ustawAlarm(std::string_view system, std::string aktywne, std::string zdarzenie) {
    {
        std::lock_guard<std::mutex> l(w_->mWejscia);
        auto& p = w_->przekazane;
        p.alarmy[std::string(system)] = std::move(aktywne);
        // The state above keeps its latest value, but events are queued; at the limit the oldest
        // gives way, so the list stays bounded. An empty zdarzenie changes the state alone.
        if (!zdarzenie.empty()) {
            if (p.zdarzeniaAlarmow.size() >= maxZdarzenAlarmow) p.zdarzeniaAlarmow.pop_front();
            p.zdarzeniaAlarmow.emplace_back(system, std::move(zdarzenie));
        }
    }
    if (w_->uruchomiony) w_->obudz();
}

void TPublikatorMqtt::ustawKomunikaty(std::vector<std::string> komunikaty) {
    {
        std::lock_guard<std::mutex> l(w_->mWejscia);
        w_->przekazane.komunikaty = std::move(komunikaty);
    }
    if (w_->uruchomiony) w_->obudz();
}

TPublikatorMqtt::Stan TPublikatorMqtt::stan() const {
    return {w_->polaczony.load(), w_->ostatniSeqA.load(), w_->potwierdzonySeqA.load(), w_->kolejka.bajty(),
            w_->dyskA.load()};
}

std::string TPublikatorMqtt::klient() const { return w_->uruchomiony ? w_->klient : std::string(); }

void publikujRekord(TPublikatorMqtt& publikator, const WynikZapisu& w, const TSystem* system, Czas czas,
                    std::string_view jednostki) {
    // Nothing goes out for a result without takt. With a null system the line, time and units are
    // sent and the battery, temperature and error stay at their defaults; the answer of publikuj
    // is not passed back.
    if (!w.takt) return;
    TPublikatorMqtt::Rekord r;
    r.linia = w.linia;
    r.czas = czas;
    r.jednostki = jednostki;
    if (system != nullptr) {
        r.bateria = system->napBaterii;
        r.temperatura = system->tempBaterii;
        r.blad = system->error;
        r.zarejestrowany = true;
    }
    publikator.publikuj(r);
}

}  // namespace qd72
