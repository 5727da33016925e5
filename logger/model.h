// The logger state model: the last frame's texts, the registered systems,
// the channel table shared by all systems and the tables of loggers with sensors of their own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qd72 {

using Czas = std::chrono::system_clock::time_point;

// Formats v with the number pattern for the given count of decimals (0..5):
// "#0", "#.0", "0.#0", "#.##0", "#.###0", "#.####0". Locale-free, "." as the point,
// halves rounded away from zero, no sign on a value that rounds to zero.
// Writes into buf (at least 64 bytes) and returns the text.
std::string_view formatujLiczbe(float v, int przecinek, char* buf) noexcept;
// The number that text shows, as a double: the value as its record shows it, the same
// double as the text read back.
double wartoscWyswietlana(float v, int przecinek) noexcept;

// One measurement channel.
struct TPomiar {
    std::string etykieta;      // label that frames use ("L1"...); empty never matches
    std::string wynik;         // etykieta, a blank and the formatted wartosc
    std::string strWart;       // value text of the last frame carrying this channel
    std::string plikCzujnika;  // sensors-list entry bound to this channel
    std::string strZero;       // value text that zeroing took as the zero
    std::string jednostka;     // the sensor file's "Jednostka" for this channel (Windows-1250); may be empty
    std::uint8_t poprawny = 0;
    float wartosc = 0.0f;
    float zero = 0.0f;
    float max = -9999999.0f;
    float min = 9999999.0f;
    float mnoznik = 1.0f;
    std::int32_t k = 0;
    std::int32_t przecinek = 0;
    std::int32_t systemWart = -1;  // the system whose frame gave strWart
    static constexpr std::array<std::string_view, 6> formaty{
        "#0", "#.0", "0.#0", "#.##0", "#.###0", "#.####0"};

    // wartosc formatted with formaty[przecinek].
    std::string formatujWartosc() const;
};

inline constexpr int maxKanalowTabeli = 128;
using TabelaKanalow = std::array<TPomiar, maxKanalowTabeli>;

// One registered logger system.
struct TSystem {
    std::string nazwaSystemu;
    std::string czasSystemu;
    std::string pomiary;
    std::string error;
    std::string napBaterii;
    std::string tempBaterii;
    std::string pomiaryWynik;
    std::string neTx;
    Czas czasOdbioru{};
    std::int32_t nrSystemu = 0;
    std::int32_t iloscPomiarow = 0;
    std::uint8_t jestNeTx = 0;
    std::uint8_t aktywny = 0;
    // The logger's own channel table (TQD72::tabeleKanalow), found once when it registers;
    // -1: the shared one.
    std::int32_t tabelaKanalow = -1;
};

class TQD72 {
public:
    // The window's table holds 10 systems; an owner that expects more sets its own limit.
    static constexpr int maxSystemow = 10;
    static constexpr int maxKanalow = maxKanalowTabeli;

    std::string pomiary;
    std::string nazwaSystemu;
    std::string czasSystemu;
    std::string error;
    std::string pomiaryWynik;
    std::string ostatniWynik;
    std::string neTx;
    // Registered systems in order of registration; a deque, so a system stays where it is
    // while others register. Only zarejestrujSystem and the parser add to it.
    std::deque<TSystem> systemy;
    std::int32_t iloscSystemow = 0;  // systemy.size()
    std::int32_t aktualnySystem = 0;
    // The system the last parsed frame matched or registered; -1 when none (its owner
    // need not look the name up again).
    std::int32_t systemRamki = -1;
    std::int32_t szerokoscPola = 10;
    std::uint8_t jestNeTx = 0;
    TabelaKanalow kanaly{};
    // Tables of loggers with sensor files of their own, by system name.
    std::deque<TabelaKanalow> tabeleKanalow;
    std::map<std::string, std::int32_t, std::less<>> tabelaSystemu;
    // The table the last frame was converted with: an index into tabeleKanalow, -1 the shared one.
    std::int32_t tabelaRamki = -1;
    // The label at which the last frame's channel pass stopped because no channel record
    // carries it (that pair and the ones after it were not read); empty when none.
    std::string etykietaBezKanalu;

    // Parses one received line into the model. Returns the index of the
    // matched system, or -1 when the frame registered a system or matched none.
    std::int32_t parsujRamke(std::string_view ramka, bool dodawaj);
    std::int32_t parsujRamke(std::string_view ramka, bool dodawaj, Czas teraz);

    // The registered system of that name, or nullptr.
    const TSystem* znajdzSystem(std::string_view nazwa) const;

    // How many systems may register (10 unless the owner says otherwise; at least 1).
    void ustawLimitSystemow(std::int32_t limit);
    std::int32_t limitSystemow() const noexcept { return limitSystemow_; }

    // Registers a system of that name (as its first frame would, without reading one); the
    // registered one when it is there already; nullptr when the table is full.
    TSystem* zarejestrujSystem(std::string_view nazwa);

    // The channel table of the logger of that name, made empty the first time; a system of
    // that name, registered or to come, converts its frames with it.
    TabelaKanalow& kanalyWlasne(std::string_view nazwa);
    // The logger's own table, or nullptr when it uses the shared one.
    const TabelaKanalow* kanalyWlasneSystemu(std::string_view nazwa) const;
    // The table the system's frames are converted with.
    const TabelaKanalow& kanalySystemu(const TSystem& s) const noexcept {
        return s.tabelaKanalow < 0 ? kanaly : tabeleKanalow[static_cast<std::size_t>(s.tabelaKanalow)];
    }
    // The table the last frame was converted with.
    const TabelaKanalow& kanalyRamki() const noexcept {
        return tabelaRamki < 0 ? kanaly : tabeleKanalow[static_cast<std::size_t>(tabelaRamki)];
    }

    // Fills the last-frame fields and returns nazwaSystemu.
    const std::string& parsujNaglowek(std::string_view ramka);

    // The token after the whole word key in ramka; empty when the word is absent.
    // The result points into ramka.
    static std::string_view wartoscPo(std::string_view ramka, std::string_view klucz) noexcept;

private:
    void przebiegKanalow(std::string_view reszta, TabelaKanalow& tabela);
    void kopiujDoSystemu(TSystem& s, std::string_view ramka);
    TSystem& dodaj(std::string_view nazwa);

    std::int32_t limitSystemow_ = maxSystemow;
    // Name -> index into systemy. Names are unique, so this finds what the first equal one
    // from index 0 would be.
    std::unordered_map<std::string, std::int32_t> indeks_;
    mutable std::string klucz_;
    // The system of the last frame matched, tried before the lookup.
    std::int32_t poprzedni_ = -1;
};

// The two loggers known in advance: systems 0 and 1 ("QD72L4N7608", "QD72L4N7609"),
// so that their frames are matched from their first frame on.
void zarejestrujZnaneSystemy(TQD72& model);

}  // namespace qd72
