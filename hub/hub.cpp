/*
 * Takes recorders' records, gaps, states and alarms from MQTT, writes them to a database in
 * batches and asks the recorders to replay seqs that did not arrive. One thread takes messages
 * from the receiver, turns them into entries, writes these with retries and, once they are stored,
 * moves the recorder's mark of unbroken seqs; between batches it looks for holes and quiet
 * recorders. A second thread, with a store object of its own, recalculates hours and deletes old
 * records. A seq counts as held when a write succeeded, the database reports it covered, or a gap
 * names it. uruchom starts both threads, and zatrzymaj closes the receiver before it ends them.
 */
#include "hub/hub.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "hub/dziennik_hub.h"
#include "hub/json_hub.h"
#include "hub/wiadomosc.h"
#include "mqtt/json_rekordu.h"

namespace qd72::hub {

namespace {

constexpr std::uint64_t najwiecejWProsbie = 10000;       // seqs asked for in one replay request
constexpr std::size_t najwiecejWPorcji = 5000;           // messages written in one transaction at most
constexpr std::size_t najwiecejBezRejestratora = 100000; // records waiting to learn their recorder
// A record still without a recorder after this long is refused by okresowe.
constexpr auto czekanieNaRejestrator = std::chrono::seconds(60);
constexpr auto okresOkresowych = std::chrono::milliseconds(500);

// A client id or hub id as one topic level: what a site sends is checked before it names anything.
bool dobryPoziom(std::string_view s) {
    // The slash separates topic levels and + and # are MQTT wildcards; an id holding one of them
    // would change the topic that popros builds from it.
    if (s.empty() || s.size() > 128) return false;
    for (const char c : s)
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// One seq is written alone, as "7", and a run as "7-9".
std::string zakres(std::uint64_t od, std::uint64_t do_) {
    return od == do_ ? std::to_string(od) : std::to_string(od) + "-" + std::to_string(do_);
}

}  // namespace

// The id has to be the same after each restart, because the replay topic carries it. It is
// therefore calculated from the host name and the folder's real path, so two folders on one host
// normally get different ids.
std::string idHuba(const std::string& folder) {
    char h[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and one byte is held back, so a name that fills it still ends in a
    // zero.
    if (::gethostname(h, sizeof h - 1) != 0) h[0] = '?';
    std::string pelny = folder;
    // A relative path or a symbolic link leads to the same real path and so to the same id. If the
    // path cannot be resolved, the text is used as given. realpath allocates the result, which is
    // freed here.
    if (char* p = ::realpath(folder.c_str(), nullptr)) {
        pelny = p;
        std::free(p);
    }
    // This is 64-bit FNV-1a; below, the upper half is folded into the lower to give eight hex
    // digits.
    std::uint64_t x = 1469598103934665603ull;
    for (const char c : std::string(h) + "\n" + pelny) {
        x ^= static_cast<unsigned char>(c);
        x *= 1099511628211ull;
    }
    char t[32];
    std::snprintf(t, sizeof t, "qd72hub-%08x", static_cast<unsigned>(x ^ (x >> 32)));
    return t;
}

THub::THub(Fabryka fabryka, OpcjeMqtt mqtt, Ustawienia u)
    : fabryka_(std::move(fabryka)), mqtt_(std::move(mqtt)), u_(std::move(u)) {}

// A std::thread destroyed while still joinable ends the process, so the threads are joined here if
// zatrzymaj was not called before.
THub::~THub() { zatrzymaj(); }

// Returns false when the receiver does not start or the database error is a lasting one. A passing
// database error still starts the hub: praca opens the database later, and messages wait until
// then.
bool THub::uruchom(std::string& blad) {
    std::vector<std::string> tematy;
    for (const std::string& f : u_.filtry) {
        // With a group, records go through a shared subscription, so the broker hands each one to
        // a single member. States, alarms and messages are subscribed without it and reach every
        // hub. Filter "a/+" in group "g" gives "$share/g/a/+/+/record".
        tematy.push_back(u_.grupa.empty() ? f + "/+/record" : "$share/" + u_.grupa + "/" + f + "/+/record");
        for (const char* k : {"/+/status", "/+/alarm", "/+/alarm/event", "/recorder/+/status", "/recorder/+/messages"})
            tematy.push_back(f + k);
        // Answers to this hub's own replay requests come here; popros sends the id that ends this
        // topic.
        tematy.push_back(f + "/recorder/+/replay/" + u_.id);
    }
    // The broker's files are checked first: a wrong option makes no database.
    odbiornik_ = std::make_unique<TOdbiornik>(mqtt_, u_.id, tematy, [](const std::string& t) { dziennik(t); }, u_.odbior);
    if (!odbiornik_->uruchom(blad)) return false;
    magazyn_ = std::make_unique<TMagazyn>(fabryka_(), u_.magazyn);
    // The upkeep thread gets its own store, so its long jobs do not go through the object that
    // praca writes with.
    magazynUpkeep_ = std::make_unique<TMagazyn>(fabryka_(), u_.magazyn);
    BladBazy b;
    if (magazyn_->otworz(b)) {
        bazaDziala_ = true;
        // Read before the threads start, so the first batch already meets the stored marks.
        wczytajStan();
    } else if (!b.przejsciowy) {
        blad = b.tekst;
        odbiornik_->zatrzymaj();
        return false;
    } else {
        bladBazy_ = b.tekst;
        dziennik("baza: " + b.tekst + "; ponawiam");
    }
    praca_ = std::thread([this] { praca(); });
    upkeep_ = std::thread([this] { upkeep(); });
    return true;
}

void THub::zatrzymaj() {
    // Makes a second call, or a call on a hub that never started, do nothing.
    if (!praca_.joinable()) return;
    // No more messages; what was received goes into the store first.
    odbiornik_->zatrzymaj();
    // Set after the receiver has stopped: praca leaves its loop when this is set and the queue is
    // empty, so nothing new may arrive by then. The objects are released after both joins because
    // the threads use them until their end.
    koniec_ = true;
    praca_.join();
    upkeep_.join();
    odbiornik_.reset();
    magazyn_.reset();
    magazynUpkeep_.reset();
}

bool THub::otworzBaze(TMagazyn& m, const char* kto) {
    BladBazy b;
    if (m.otworz(b)) return true;
    // The same error text is logged once and not at each attempt; a null kto keeps the attempt out
    // of the log.
    if (kto != nullptr && b.tekst != bladBazy_) dziennik(std::string(kto) + ": " + b.tekst + "; ponawiam");
    bladBazy_ = b.tekst;
    return false;
}

// Gives the topic prefix under which a site's recorders are reached, needed by popros. rozbierz
// remembers it for each site it hears from; a site known just from the database has it rebuilt
// from the filters.
std::string THub::prefiksMiejsca(const std::string& miejsce) const {
    const auto it = prefiksy_.find(miejsce);
    if (it != prefiksy_.end()) return it->second;
    // Not seen since the start: the filter's "+" levels filled with the site's.
    for (const std::string& f : u_.filtry) {
        std::vector<std::string> poziomy;
        for (std::size_t od = 0;;) {
            const std::size_t k = miejsce.find('/', od);
            poziomy.push_back(miejsce.substr(od, k == std::string::npos ? std::string::npos : k - od));
            if (k == std::string::npos) break;
            od = k + 1;
        }
        // Filter "a/+/b/+" and site "x/y" give "a/x/b/y": fixed levels are copied, and each plus
        // takes the site's next level.
        std::string wynik;
        std::size_t uzyte = 0, plusy = 0;
        for (std::size_t od = 0;;) {
            const std::size_t k = f.find('/', od);
            const std::string poziom = f.substr(od, k == std::string::npos ? std::string::npos : k - od);
            if (!wynik.empty()) wynik.push_back('/');
            if (poziom == "+") {
                ++plusy;
                wynik.append(uzyte < poziomy.size() ? poziomy[uzyte++] : std::string());
            } else {
                wynik.append(poziom);
            }
            if (k == std::string::npos) break;
            od = k + 1;
        }
        if (plusy == 0 && f == miejsce) return f;
        // A filter fits when it has as many pluses as the site has levels; the first that fits
        // wins. If none does, the site's own name is the prefix.
        if (plusy > 0 && plusy == poziomy.size()) return wynik;
    }
    return miejsce;
}

// Finds the recorder's state or creates it. A new one starts as if a record had just come, so it
// is not probed until ciszaPoMs has passed.
THub::StanRejestratora& THub::rej(const std::string& miejsce, const std::string& klient) {
    auto it = rejestratory_.find({miejsce, klient});
    if (it == rejestratory_.end()) {
        it = rejestratory_.emplace(std::make_pair(miejsce, klient), StanRejestratora{}).first;
        it->second.miejsce = miejsce;
        it->second.klient = klient;
        it->second.ostatniRekord = Zegar::now();
        it->second.nastepnaSonda = Zegar::now() + std::chrono::milliseconds(u_.ciszaPoMs);
    }
    return it->second;
}

// Puts the stored marks in place of those in memory, at the start and after each reconnection. If
// the read fails, the state stays as it was.
void THub::wczytajStan() {
    std::vector<Rejestrator> r;
    BladBazy b;
    if (!magazyn_->rejestratory(r, b)) return;
    std::map<std::string, int> naMiejsce;
    for (const Rejestrator& x : r) {
        StanRejestratora& s = rej(x.miejsce, x.klient);
        // The mark may go down here, when the database lost its last commits. The runs above it
        // are dropped too, since they may be gone as well; the scan in okresowe finds those that
        // remain.
        s.ciagleDo = s.zapisaneDo = x.ciagleDo;
        s.powyzej.clear();
        s.dziuraOd = {};
        s.ostatniZnany = std::max(s.ostatniZnany, x.najwyzszy);
        // With the mark at 100 and the highest stored seq at 130, the database may hold parts of
        // 101-130, so okresowe reads them before asking for a replay.
        s.skan = s.ostatniZnany > s.ciagleDo;
        s.offline = x.stan == "offline";
        ++naMiejsce[x.miejsce];
        rejestratorMiejsca_[x.miejsce] = x.klient;  // the newest id last
    }
    // A site with more than one recorder on record has no default for records that do not name theirs.
    for (const auto& [m, n] : naMiejsce)
        if (n > 1) rejestratorMiejsca_.erase(m);
}

// A recorder named with the record wins and becomes the site's default for later records that name
// none. An empty result means that the recorder is not known yet.
std::string THub::klientRekordu(const std::string& miejsce, const Wiadomosc& w) {
    if (dobryPoziom(w.rejestrator)) {
        rejestratorMiejsca_[miejsce] = w.rejestrator;
        return w.rejestrator;
    }
    const auto it = rejestratorMiejsca_.find(miejsce);
    return it == rejestratorMiejsca_.end() ? std::string() : it->second;
}

void THub::odrzut(std::vector<Wpis>& wpisy, const Wiadomosc& w, const std::string& prefiks, std::string powod) {
    Wpis o;
    o.rodzaj = Wpis::Rodzaj::odrzut;
    o.temat = w.temat;
    // The first 256 bytes are enough to recognise a refused message without storing a large one
    // whole.
    o.tresc = w.tresc.substr(0, 256);
    o.powod = powod;
    o.odebrano = w.odebrano;
    wpisy.push_back(std::move(o));
    // Counted by prefix, so that powiedzOdrzuty can report many refusals in one line.
    Licznik& l = odrzuty_[prefiks];
    ++l.ile;
    l.ostatniPowod = std::move(powod);
}

// Turns messages into database entries, in their order. A message that cannot be used becomes a
// refusal entry and does not stop the others. Ends of replays are not entries: they are collected
// in koniecPowtorki_ for poZapisie.
void THub::rozbierz(std::vector<Wiadomosc>& wiad, std::vector<Wpis>& wpisy) {
    koniecPowtorki_.clear();
    Temat t;
    for (Wiadomosc& w : wiad) {
        if (!rozbierzTemat(w.temat, u_.filtry, t)) {
            // The topic did not parse, so there is no prefix to count under, and the first two
            // levels stand in: "a/b/c/d" is counted as "a/b". A topic with fewer than two slashes
            // is taken whole.
            const auto d = w.temat.find('/', w.temat.find('/') + 1);
            odrzut(wpisy, w, w.temat.substr(0, d), "temat nie ma postaci tematów rejestratora");
            continue;
        }
        prefiksy_[t.miejsce] = t.prefiks;
        if (w.tresc.size() > u_.odbior.maxWiadomosc) {
            odrzut(wpisy, w, t.prefiks, "wiadomość dłuższa niż " + std::to_string(u_.odbior.maxWiadomosc) + " B");
            continue;
        }
        Wpis e;
        e.miejsce = t.miejsce;
        e.odebrano = w.odebrano;
        e.temat = w.temat;
        switch (t.rodzaj) {
            case RodzajTematu::rekord:
            case RodzajTematu::powtorka: {
                const bool powtorka = t.rodzaj == RodzajTematu::powtorka;
                if (powtorka) {
                    if (t.hub != u_.id) continue;  // another hub's answer: not ours to read
                    if (!dobryPoziom(t.poziom)) {
                        odrzut(wpisy, w, t.prefiks, "zły identyfikator rejestratora w temacie");
                        continue;
                    }
                    std::uint64_t od, do_, ostatni;
                    // The end of a replay carries the recorder's last seq. It has to wait until
                    // the records of the same batch are stored, and of several ends the highest
                    // counts.
                    if (czytajKoniecPowtorki(w.tresc, od, do_, ostatni)) {
                        auto& k = koniecPowtorki_[{t.miejsce, t.poziom}];
                        k = std::max(k, ostatni);
                        continue;
                    }
                    // The recorder answered that it no longer has these seqs; stored as a gap,
                    // they are not asked for again.
                    if (czytajLuke(w.tresc, od, do_, e.powod)) {
                        e.rodzaj = Wpis::Rodzaj::luka;
                        e.klient = t.poziom;
                        e.od = od;
                        e.do_ = do_;
                        e.zrodlo = "powtorka";
                        wpisy.push_back(std::move(e));
                        continue;
                    }
                }
                const std::string powod = czytajRekordHub(w.tresc, e.rekord);
                if (!powod.empty()) {
                    odrzut(wpisy, w, t.prefiks, powod);
                    continue;
                }
                e.rodzaj = Wpis::Rodzaj::rekord;
                // A replay names its recorder in the topic, while a live record's topic names the
                // site and the system.
                e.klient = powtorka ? t.poziom : klientRekordu(t.miejsce, w);
                e.tresc = w.tresc.substr(0, 256);
                if (e.klient.empty()) {
                    // Only from a broker without MQTT 5, before the site's recorder said who it is.
                    if (bezRejestratora_.size() < najwiecejBezRejestratora) {
                        // The whole message is kept and parsed again later, because the entry made
                        // here is dropped.
                        bezRejestratora_.emplace_back(std::move(w), Zegar::now());
                        continue;
                    }
                    odrzut(wpisy, w, t.prefiks, "nie wiadomo, który rejestrator wysłał rekord");
                    continue;
                }
                wpisy.push_back(std::move(e));
                break;
            }
            case RodzajTematu::stanRejestratora: {
                if (!dobryPoziom(t.poziom)) {
                    odrzut(wpisy, w, t.prefiks, "zły identyfikator rejestratora w temacie");
                    continue;
                }
                e.klient = t.poziom;
                // One topic carries both gaps and states, so the gap is tried first, and what is
                // neither is refused.
                if (czytajLuke(w.tresc, e.od, e.do_, e.powod)) {
                    e.rodzaj = Wpis::Rodzaj::luka;
                    e.zrodlo = "ogloszona";
                } else if (w.tresc == "online" || w.tresc == "offline" || w.tresc.empty()) {
                    e.rodzaj = Wpis::Rodzaj::stanRejestratora;
                    e.tresc = w.tresc;
                    StanRejestratora& r = rej(t.miejsce, t.poziom);
                    r.prefiks = t.prefiks;
                    const bool byl = r.offline;
                    // An empty state counts as offline, the same as the word itself.
                    r.offline = w.tresc != "online";
                    if (w.tresc == "online") {
                        rejestratorMiejsca_[t.miejsce] = t.poziom;
                        // Back: asked soon whether anything is missing.
                        if (byl) r.nastepnaSonda = Zegar::now() + std::chrono::milliseconds(1000);
                    }
                } else {
                    odrzut(wpisy, w, t.prefiks, "nieznany stan rejestratora");
                    continue;
                }
                wpisy.push_back(std::move(e));
                break;
            }
            case RodzajTematu::komunikaty:
            case RodzajTematu::stanSystemu:
            case RodzajTematu::alarm:
            case RodzajTematu::zdarzenieAlarmu: {
                // The callback accepts each field, so this checks just that the text is a JSON
                // object. Empty text passes: for a state or an alarm it is stored as empty, while
                // an empty alarm event is dropped further down.
                if (!w.tresc.empty() && !czytajObiektJson(w.tresc, [](const std::string&, const WartoscJson&) { return true; })) {
                    odrzut(wpisy, w, t.prefiks, "to nie jest obiekt JSON");
                    continue;
                }
                if (t.rodzaj == RodzajTematu::komunikaty) {
                    if (!dobryPoziom(t.poziom)) {
                        odrzut(wpisy, w, t.prefiks, "zły identyfikator rejestratora w temacie");
                        continue;
                    }
                    e.rodzaj = Wpis::Rodzaj::komunikaty;
                    e.klient = t.poziom;
                } else {
                    e.rodzaj = t.rodzaj == RodzajTematu::stanSystemu ? Wpis::Rodzaj::stanSystemu
                               : t.rodzaj == RodzajTematu::alarm     ? Wpis::Rodzaj::alarm
                                                                     : Wpis::Rodzaj::zdarzenieAlarmu;
                    e.system = systemWiadomosci(w.tresc);
                    // The name inside the message comes first; the topic level serves when the
                    // message gives none.
                    if (e.system.empty()) e.system = t.poziom;
                    if (e.rodzaj == Wpis::Rodzaj::zdarzenieAlarmu && w.tresc.empty()) continue;
                }
                e.tresc = w.tresc;
                wpisy.push_back(std::move(e));
                break;
            }
            case RodzajTematu::inny: break;
        }
    }
}

// Writes a batch and tries again for as long as the error is a passing one; with konczy it gives
// up after about five seconds. True means that the batch was written, perhaps with some messages
// turned into refusals.
bool THub::zapiszZPonowieniem(std::vector<Wpis>& wpisy, bool konczy) {
    std::map<std::pair<std::string, std::string>, std::uint64_t> ciagle;
    // Only marks that moved since their last write go along. They come from earlier batches, so
    // the stored mark can lag behind the records but does not run ahead of them.
    for (auto& [k, r] : rejestratory_)
        if (r.ciagleDo > r.zapisaneDo) ciagle[k] = r.ciagleDo;
    int krok = 0;
    const auto koniecCzekania = Zegar::now() + std::chrono::seconds(5);
    for (;;) {
        if (!bazaDziala_) {
            if (otworzBaze(*magazyn_, "baza")) {
                bazaDziala_ = true;
                dziennik("baza: połączono (" + magazyn_->baza().opis() + ")");
                // The commits of the last moments before a crash (asynchronous commit, a
                // replica that took over) may be gone: what is stored is read again.
                wczytajStan();
            }
        }
        if (bazaDziala_) {
            std::vector<Los> los;
            BladBazy b;
            if (magazyn_->zapisz(wpisy, scianaMs(), los, ciagle, b)) {
                for (const auto& [k, v] : ciagle) rejestratory_[k].zapisaneDo = std::max(rejestratory_[k].zapisaneDo, v);
                if (!bladBazy_.empty() || bladZapisu_) dziennik("baza znów przyjmuje zapisy");
                bladBazy_.clear();
                bladZapisu_ = false;
                // Follows the successful write: counting the seqs earlier would close holes for
                // records that were never stored.
                poZapisie(wpisy, los);
                return true;
            }
            if (!b.przejsciowy) {
                // Something in this batch the database will not take: each message on its own,
                // and one that still fails is kept as refused with the database's reason.
                if (wpisy.size() > 1) {
                    dziennik("baza odmówiła porcji (" + b.tekst + "); zapis po jednej wiadomości");
                    bool wszystko = true;
                    for (Wpis& w : wpisy) {
                        std::vector<Wpis> jeden{w};
                        // The call stands before &&, so the remaining messages are still tried
                        // after one has failed.
                        wszystko = zapiszZPonowieniem(jeden, konczy) && wszystko;
                    }
                    return wszystko;
                }
                // A refusal entry is not turned into another refusal, which ends the recursion:
                // batch, single message, its refusal, then false.
                if (wpisy.size() == 1 && wpisy[0].rodzaj != Wpis::Rodzaj::odrzut) {
                    Wpis o;
                    o.rodzaj = Wpis::Rodzaj::odrzut;
                    o.temat = wpisy[0].temat;
                    o.tresc = wpisy[0].tresc;
                    o.powod = "baza odmówiła: " + b.tekst;
                    o.odebrano = wpisy[0].odebrano;
                    dziennik("baza odmówiła wiadomości z " + bezpieczneBajty(o.temat, 200) + ": " + b.tekst);
                    std::vector<Wpis> jeden{std::move(o)};
                    return zapiszZPonowieniem(jeden, konczy);
                }
                dziennik("baza odmówiła zapisu: " + b.tekst + "; wiadomość pominięta");
                return false;
            }
            if (b.tekst != bladBazy_) dziennik("baza: " + b.tekst + "; rekordy czekają, ponawiam");
            bladBazy_ = b.tekst;
            bladZapisu_ = true;
            // A lost connection is opened again; a full disk, a lock or a deadlock with another
            // hub is simply tried again.
            if (!magazyn_->baza().otwarta()) bazaDziala_ = false;
        }
        if (konczy && Zegar::now() >= koniecCzekania) return false;
        // The pauses are 250, 500, 1000, 2000, 4000 and then 5000 ms, the shift being held at 5
        // and the result capped. They are slept in steps of 50 ms, so that the deadline set by
        // konczy is noticed.
        const int ms = std::min(5000, 250 << std::min(krok++, 5));
        for (int i = 0; i < ms / 50 && !(konczy && Zegar::now() >= koniecCzekania); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Adds a stored or lost run of seqs. powyzej holds runs above the mark, first seq to last, which
// neither overlap nor touch; the merging below keeps it so. With 15-16 and 18-20 there, adding 17
// leaves the single run 15-20.
void THub::dodaj(StanRejestratora& r, std::uint64_t od, std::uint64_t do_) {
    if (do_ <= r.ciagleDo) return;
    // The part at or below the mark is cut off: with the mark at 10, the run 8-12 becomes 11-12.
    od = std::max(od, r.ciagleDo + 1);
    r.ostatniZnany = std::max(r.ostatniZnany, do_);
    // Merged with the neighbours it touches.
    auto it = r.powyzej.upper_bound(od);
    if (it != r.powyzej.begin()) {
        auto p = std::prev(it);
        if (p->second + 1 >= od) {
            od = p->first;
            do_ = std::max(do_, p->second);
            it = r.powyzej.erase(p);
        }
    }
    while (it != r.powyzej.end() && it->first <= do_ + 1) {
        do_ = std::max(do_, it->second);
        it = r.powyzej.erase(it);
    }
    r.powyzej.emplace(od, do_);
}

// Moves the mark over the runs that join it. From mark 10 with runs 11-14 and 18-20 it goes to 14
// and stops, leaving 15-17 as the hole.
void THub::przesun(StanRejestratora& r) {
    while (!r.powyzej.empty() && r.powyzej.begin()->first <= r.ciagleDo + 1) {
        r.ciagleDo = std::max(r.ciagleDo, r.powyzej.begin()->second);
        r.powyzej.erase(r.powyzej.begin());
    }
    // The hole's clock is cleared only when nothing is missing up to the last known seq, so a hole
    // that is partly filled keeps its first time.
    if (r.ciagleDo >= r.ostatniZnany && r.powyzej.empty()) r.dziuraOd = {};
}

void THub::poZapisie(const std::vector<Wpis>& wpisy, const std::vector<Los>& los) {
    const auto teraz = Zegar::now();
    std::size_t i = 0;
    for (const Wpis& w : wpisy) {
        if (w.rodzaj == Wpis::Rodzaj::rekord) {
            StanRejestratora& r = rej(w.miejsce, w.klient);
            if (r.prefiks.empty()) r.prefiks = prefiksMiejsca(w.miejsce);
            dodaj(r, w.rekord.seq, w.rekord.seq);
            r.ostatniRekord = teraz;
            r.krokSondy = 0;
            r.nastepnaSonda = teraz + std::chrono::milliseconds(u_.ciszaPoMs);
            // los has a place for each record and none for other entries, so i moves on records
            // alone. A missing result counts as new.
            const Los l = i < los.size() ? los[i] : Los::nowy;
            ++i;
            if (l == Los::nowy || l == Los::odlegly) ++zapisanych_;
            else ++powtorzonych_;
            // The same seq came with other contents. It still counts as held, so it is not asked
            // for again, but it is reported among the refusals.
            if (l == Los::inny) {
                Licznik& c = odrzuty_[prefiksMiejsca(w.miejsce)];
                ++c.ile;
                c.ostatniPowod = "seq " + std::to_string(w.rekord.seq) + " rejestratora " + w.klient +
                                 " powtórzony z innym czasem lub wartościami (czy folder kolejki stracono?)";
            }
            if (u_.gadatliwy)
                dziennik("rekord " + w.miejsce + "/" + w.klient + " seq " + std::to_string(w.rekord.seq) + " " +
                         bezpieczneBajty(w.rekord.system, 64) +
                         (l == Los::nowy ? "" : l == Los::odlegly ? " (odległy w czasie)" : " (powtórzony)"));
        } else if (w.rodzaj == Wpis::Rodzaj::luka) {
            StanRejestratora& r = rej(w.miejsce, w.klient);
            // A lost run closes its hole just as stored records do; otherwise the mark would stop
            // before it for good.
            dodaj(r, w.od, w.do_);
            dziennik("luka " + w.miejsce + "/" + w.klient + " seq " + zakres(w.od, w.do_) + " (" +
                     bezpieczneBajty(w.powod, 64) + (w.zrodlo == "powtorka" ? ", odpowiedź na prośbę o powtórkę" : "") +
                     ")");
        }
    }
    // Handled after the batch's records, so their seqs are already counted. The last seq may
    // uncover a further hole, and with the request cleared okresowe can ask for the next part in
    // its next round.
    for (const auto& [k, ostatni] : koniecPowtorki_) {
        StanRejestratora& r = rej(k.first, k.second);
        r.prosba = false;
        r.bezOdpowiedzi = 0;
        r.ostatniZnany = std::max(r.ostatniZnany, ostatni);
        r.ostatniRekord = teraz;
    }
    koniecPowtorki_.clear();
    for (auto& [k, r] : rejestratory_) przesun(r);
}

// Publishes a request for od to do_, both included. The answer comes to this hub's replay topic
// and is read by rozbierz. A probe is not logged, and requests for holes are logged at most once a
// minute for each recorder.
void THub::popros(StanRejestratora& r, std::uint64_t od, std::uint64_t do_, bool sonda) {
    if (r.prefiks.empty()) r.prefiks = prefiksMiejsca(r.miejsce);
    std::string j = "{\"from\": " + std::to_string(od) + ", \"to\": " + std::to_string(do_) + ", \"hub\": ";
    tekstJson(u_.id, j);
    j.push_back('}');
    odbiornik_->publikuj(r.prefiks + "/recorder/" + r.klient + "/replay", std::move(j));
    r.prosba = true;
    r.prosbaKiedy = Zegar::now();
    if (!sonda && Zegar::now() - r.powiedzianoOProsbie >= std::chrono::minutes(1)) {
        dziennik("brak seq " + zakres(od, do_) + " od " + r.miejsce + "/" + r.klient + ": prośba o powtórkę");
        r.powiedzianoOProsbie = Zegar::now();
    }
}

// Runs on the work thread between batches, so it shares the recorders' state with them without a
// lock. What waited for a recorder goes first, then holes and probes, then marks that no batch has
// carried.
void THub::okresowe() {
    const auto teraz = Zegar::now();
    // Records that waited to learn their recorder: those that now can go, go with the next batch.
    if (!bezRejestratora_.empty()) {
        std::vector<std::pair<Wiadomosc, Zegar::time_point>> dalej;
        std::vector<Wiadomosc> gotowe;
        Temat t;
        std::vector<Wpis> odrzucone;
        for (auto& [w, kiedy] : bezRejestratora_) {
            rozbierzTemat(w.temat, u_.filtry, t);
            if (rejestratorMiejsca_.count(t.miejsce)) gotowe.push_back(std::move(w));
            else if (teraz - kiedy > czekanieNaRejestrator) odrzut(odrzucone, w, t.prefiks, "nie wiadomo, który rejestrator wysłał rekord");
            else dalej.emplace_back(std::move(w), kiedy);
        }
        // Replaced before rozbierz runs, because rozbierz can add to this list.
        bezRejestratora_ = std::move(dalej);
        std::vector<Wpis> wpisy;
        rozbierz(gotowe, wpisy);
        for (Wpis& o : odrzucone) wpisy.push_back(std::move(o));
        if (!wpisy.empty()) zapiszZPonowieniem(wpisy, false);
    }
    // Without the database it cannot be known what another hub has stored, so nothing is asked
    // for.
    if (!bazaDziala_) return;
    for (auto& [k, r] : rejestratory_) {
        BladBazy b;
        if (r.skan) {
            // What the database has above the mark (stored before a restart) is read in steps.
            const std::uint64_t od = r.ciagleDo + 1, do_ = std::min(r.ostatniZnany, r.ciagleDo + 100000);
            std::vector<std::pair<std::uint64_t, std::uint64_t>> z;
            if (od > do_ || !magazyn_->pokryte(r.miejsce, r.klient, od, do_, z, b)) {
                // After a failed read the scan stays due for the next round; with nothing left to
                // read it is over.
                r.skan = od <= do_;
                if (!r.skan) continue;
                break;
            }
            for (const auto& [a, c] : z) dodaj(r, a, c);
            przesun(r);
            // The scan also ends when the mark stops short of the step's end: that is a hole, and
            // the branch below deals with it.
            if (do_ >= r.ostatniZnany || z.empty() || r.ciagleDo < do_) r.skan = false;
        }
        const bool dziura = r.ciagleDo < r.ostatniZnany;
        if (dziura) {
            if (r.dziuraOd == Zegar::time_point{}) r.dziuraOd = teraz;
            const auto czekaj = std::chrono::milliseconds(u_.dziuraPoMs);
            // An unanswered request is repeated, less and less often.
            const auto odpowiedz = std::chrono::seconds(std::min(300, 10 << std::min(r.bezOdpowiedzi, 5)));
            // A hole may be just records arriving out of order, so it has to last dziuraPoMs
            // first. An offline recorder is not asked, as it could not answer.
            if (teraz - r.dziuraOd < czekaj || r.offline || (r.prosba && teraz - r.prosbaKiedy < odpowiedz)) continue;
            if (r.prosba) ++r.bezOdpowiedzi;
            // Another hub of the group may have stored it: every hole up to the last seq known
            // is looked for at once.
            const std::uint64_t od = r.ciagleDo + 1;
            std::vector<std::pair<std::uint64_t, std::uint64_t>> z;
            if (!magazyn_->pokryte(r.miejsce, r.klient, od, std::min(r.ostatniZnany, od + 100000), z, b)) break;
            for (const auto& [a, c] : z) dodaj(r, a, c);
            przesun(r);
            if (r.ciagleDo >= r.ostatniZnany) continue;
            const std::uint64_t odP = r.ciagleDo + 1;
            // Only the first hole is asked for: with the mark at 100 and 151-160 held, the request
            // is 101-150. A longer hole is cut to najwiecejWProsbie seqs and goes out in parts.
            std::uint64_t doP = r.powyzej.empty() ? r.ostatniZnany : r.powyzej.begin()->first - 1;
            doP = std::min(doP, odP + najwiecejWProsbie - 1);
            popros(r, odP, doP, false);
        } else if (!r.offline && !r.prosba && teraz >= r.nastepnaSonda && teraz - r.ostatniRekord >= std::chrono::milliseconds(u_.ciszaPoMs)) {
            // Quiet: has it more than what arrived? (records lost at the very end show only so)
            popros(r, r.ciagleDo + 1, r.ciagleDo + najwiecejWProsbie, true);
            // Each probe without a new record doubles the wait, up to ten minutes: with ciszaPoMs
            // at 60000 the next ones come after 2, 4, 8 and 10 minutes. A stored record sets the
            // step back to zero.
            r.nastepnaSonda = teraz + std::chrono::milliseconds(std::min<std::int64_t>(600000, static_cast<std::int64_t>(u_.ciszaPoMs) << std::min(++r.krokSondy, 7)));
        } else if (r.prosba && teraz - r.prosbaKiedy > std::chrono::seconds(30)) {
            r.prosba = false;  // a probe nobody answered
        }
    }
    // The marks go to the database with a batch; with none coming, on their own.
    bool zmiana = false;
    for (const auto& [k, r] : rejestratory_) zmiana = zmiana || r.ciagleDo > r.zapisaneDo;
    if (zmiana) {
        std::vector<Wpis> nic;
        // An empty batch still writes the marks, so a quiet recorder's progress is kept for the
        // next start.
        zapiszZPonowieniem(nic, false);
    }
    powiedzOdrzuty(false);
}

void THub::powiedzOdrzuty(bool wszystkie) {
    const auto teraz = Zegar::now();
    for (auto& [prefiks, l] : odrzuty_) {
        if (l.ile == 0) continue;
        // The first refusal from a prefix is told at once and later ones at most once a minute,
        // with the count since the last line. wszystkie skips the wait when the hub stops.
        if (!wszystkie && l.kiedykolwiek && teraz - l.powiedziano < std::chrono::minutes(1)) continue;
        dziennik("odrzucono " + std::to_string(l.ile) + " wiadomości z " + bezpieczneBajty(prefiks, 200) +
                 " (ostatnia: " + bezpieczneBajty(l.ostatniPowod, 300) + "); są w tabeli odrzucone");
        l.ile = 0;
        l.powiedziano = teraz;
        l.kiedykolwiek = true;
    }
}

void THub::praca() {
    std::vector<Wiadomosc> wiad;
    std::vector<Wpis> wpisy;
    // After koniec_ the loop goes on until the queue is empty, so messages already received are
    // still written.
    while (!koniec_ || odbiornik_->czekajace() > 0) {
        wiad.clear();
        odbiornik_->wez(wiad, najwiecejWPorcji, 200);
        if (!wiad.empty() && !koniec_) {
            // A batch: what comes within the batch's time, up to its size.
            const auto doKiedy = Zegar::now() + std::chrono::milliseconds(u_.porcjaMs);
            while (wiad.size() < u_.porcjaRekordow && !koniec_) {
                const auto zostalo = std::chrono::duration_cast<std::chrono::milliseconds>(doKiedy - Zegar::now());
                if (zostalo.count() <= 0) break;
                odbiornik_->wez(wiad, najwiecejWPorcji - wiad.size(), static_cast<int>(zostalo.count()));
            }
        }
        if (!wiad.empty()) {
            wpisy.clear();
            rozbierz(wiad, wpisy);
            // A batch holding nothing but the end of a replay has no entries, yet poZapisie must
            // run to clear the request, so it is written empty.
            if (!wpisy.empty() || !koniecPowtorki_.empty()) {
                if (!zapiszZPonowieniem(wpisy, koniec_)) {
                    // While stopping, a failed write ends the loop, so that each remaining batch
                    // does not wait out its own deadline. What is left in the queue is counted
                    // below.
                    if (koniec_) break;
                }
            }
        }
        if (!koniec_ && Zegar::now() >= okresowePo_) {
            okresowe();
            okresowePo_ = Zegar::now() + okresOkresowych;
        }
    }
    powiedzOdrzuty(true);
    const std::size_t zostalo = odbiornik_->czekajace();
    if (zostalo > 0)
        dziennik("zatrzymanie: " + std::to_string(zostalo) +
                 " wiadomości nie zapisano (baza nie działa); po starcie hub poprosi o ich powtórkę");
}

void THub::upkeep() {
    auto nastepnaRetencja = Zegar::now() + std::chrono::seconds(2);
    bool otwarta = false;
    while (!koniec_) {
        // Slept in steps of 50 ms, so that stopping does not have to wait out the whole period.
        for (int i = 0; i < u_.upkeepMs / 50 && !koniec_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (koniec_) break;
        if (!otwarta) {
            otwarta = otworzBaze(*magazynUpkeep_, nullptr);
            if (!otwarta) continue;
        }
        BladBazy b;
        int policzone = 0;
        do {
            // Hours are recalculated up to 100 at a time; a full hundred means that more may wait,
            // so the loop goes round again.
            if (!magazynUpkeep_->przeliczGodziny(scianaMs(), 100, policzone, b)) break;
        } while (policzone == 100 && !koniec_);
        // Old records are deleted only in a round whose hours were calculated without an error,
        // and only if a keeping time is set. After a failure the next time is not moved, so the
        // next round tries again.
        if (b.tekst.empty() && Zegar::now() >= nastepnaRetencja &&
            (u_.magazyn.trzymajMs > 0 || u_.magazyn.trzymajGodzinoweMs > 0)) {
            std::int64_t usuniete = 0;
            if (magazynUpkeep_->retencja(scianaMs(), usuniete, b)) {
                if (usuniete > 0)
                    dziennik("retencja: usunięto " + std::to_string(usuniete) + " rekordów starszych niż " +
                             std::to_string(u_.magazyn.trzymajMs / msDnia) + " dni");
                nastepnaRetencja = Zegar::now() + std::chrono::milliseconds(u_.retencjaCoMs);
            }
        }
        if (!b.tekst.empty()) {
            // After a passing error the connection is opened anew, except an SQLite one that is
            // still open, which is used again. A lasting error is logged and the connection kept.
            if (b.przejsciowy) otwarta = magazynUpkeep_->baza().otwarta() &&
                                         magazynUpkeep_->baza().silnik() == TBaza::Silnik::sqlite;
            else dziennik("upkeep: " + b.tekst);
        }
    }
}

}  // namespace qd72::hub
