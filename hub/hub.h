// qd72hub's work: messages from the receiver into the store in batches (a transaction every
// 100 ms or 1,000 records), and the seq of every recorder followed so that nothing goes
// missing although the broker was told too early.
//
// Per recorder (site and client id) the hub knows the seq through which every record is
// stored or announced as a gap (ciagleDo, kept in the database too) and the ranges it has
// above it. A hole that the site did not announce, still open after a few seconds, is
// looked for in the database (another hub of a share group may have stored it) and then
// asked for again on PREFIX/recorder/<client>/replay: {"from": A, "to": B, "hub": ID}. The
// recorder answers on PREFIX/recorder/<client>/replay/ID with the records it still keeps,
// gaps for the rest and {"done": ...} with its last seq. A recorder gone quiet is asked
// the same from its last seq on, so that records lost at the end are found too.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hub/magazyn.h"
#include "hub/odbiornik.h"
#include "mqtt/opcje_mqtt.h"

namespace qd72::hub {

class THub {
public:
    using Zegar = std::chrono::steady_clock;
    using Fabryka = std::function<std::unique_ptr<TBaza>()>;

    struct Ustawienia {
        std::vector<std::string> filtry;  // --mqtt-topic, "+" for a level
        std::string id;                   // the hub's client id, and its name in replay requests
        std::string grupa;                // --share: records through $share/GROUP/...
        TMagazyn::Ustawienia magazyn;
        int porcjaMs = 100;
        std::size_t porcjaRekordow = 1000;
        int dziuraPoMs = 3000;   // a hole not announced is asked for after this
        int ciszaPoMs = 5000;    // a recorder quiet this long is asked whether it has more
        int upkeepMs = 5000;     // hours to compute are looked for this often
        std::int64_t retencjaCoMs = 3600000;
        bool gadatliwy = false;
        TOdbiornik::Limity odbior;
    };

    THub(Fabryka fabryka, OpcjeMqtt mqtt, Ustawienia u);
    ~THub();
    THub(const THub&) = delete;
    THub& operator=(const THub&) = delete;

    // Opens the store and starts receiving. A database that is not there yet is waited for;
    // false only for what an edit must fix (a refused password, a wrong schema), with the reason.
    bool uruchom(std::string& blad);
    // Stores what was received, at most a few seconds more, and stops.
    void zatrzymaj();

private:
    struct StanRejestratora {
        std::string miejsce, klient, prefiks;
        std::uint64_t ciagleDo = 0;      // every seq through this is stored or a gap
        std::uint64_t zapisaneDo = 0;    // ciagleDo as the database has it
        std::map<std::uint64_t, std::uint64_t> powyzej;  // covered ranges above ciagleDo
        std::uint64_t ostatniZnany = 0;  // the highest seq known to exist
        bool skan = false;               // what the database holds above ciagleDo is not yet known
        bool offline = false;
        Zegar::time_point dziuraOd{}, prosbaKiedy{}, ostatniRekord{}, nastepnaSonda{};
        bool prosba = false;
        int bezOdpowiedzi = 0, krokSondy = 0;
        Zegar::time_point powiedzianoOProsbie{};
    };
    struct Licznik {
        std::uint64_t ile = 0;
        std::string ostatniPowod;
        Zegar::time_point powiedziano{};
        bool kiedykolwiek = false;
    };

    void praca();
    void upkeep();
    bool otworzBaze(TMagazyn& m, const char* kto);
    void wczytajStan();
    void rozbierz(std::vector<Wiadomosc>& wiad, std::vector<Wpis>& wpisy);
    void odrzut(std::vector<Wpis>& wpisy, const Wiadomosc& w, const std::string& prefiks, std::string powod);
    std::string klientRekordu(const std::string& miejsce, const Wiadomosc& w);
    bool zapiszZPonowieniem(std::vector<Wpis>& wpisy, bool konczy);
    void poZapisie(const std::vector<Wpis>& wpisy, const std::vector<Los>& los);
    void dodaj(StanRejestratora& r, std::uint64_t od, std::uint64_t do_);
    void przesun(StanRejestratora& r);
    void okresowe();
    void popros(StanRejestratora& r, std::uint64_t od, std::uint64_t do_, bool sonda);
    std::string prefiksMiejsca(const std::string& miejsce) const;
    StanRejestratora& rej(const std::string& miejsce, const std::string& klient);
    void powiedzOdrzuty(bool wszystkie);

    Fabryka fabryka_;
    OpcjeMqtt mqtt_;
    Ustawienia u_;
    std::unique_ptr<TOdbiornik> odbiornik_;
    std::unique_ptr<TMagazyn> magazyn_, magazynUpkeep_;
    std::atomic<bool> koniec_{false};
    std::thread praca_, upkeep_;
    std::atomic<bool> bazaDziala_{false};

    // --- the writer's own ---
    std::map<std::pair<std::string, std::string>, StanRejestratora> rejestratory_;
    std::map<std::string, std::string> rejestratorMiejsca_;  // site -> the client seen last
    std::map<std::string, std::string> prefiksy_;            // site -> its topic prefix
    std::map<std::pair<std::string, std::string>, std::uint64_t> koniecPowtorki_;  // in the current batch
    std::map<std::string, Licznik> odrzuty_;                 // by topic prefix
    std::vector<std::pair<Wiadomosc, Zegar::time_point>> bezRejestratora_;
    std::string bladBazy_;
    bool bladZapisu_ = false;
    Zegar::time_point okresowePo_{};
    std::uint64_t zapisanych_ = 0, powtorzonych_ = 0;
};

// The hub's client id: made from the host and the folder, the same at every start.
std::string idHuba(const std::string& folder);

}  // namespace qd72::hub
