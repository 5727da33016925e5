// The logger state model: the last frame's texts, the registered systems
// and the channel table shared by all systems.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qd72 {

using Czas = std::chrono::system_clock::time_point;

// Formats v with the number pattern for the given count of decimals (0..5):
// "#0", "#.0", "0.#0", "#.##0", "#.###0", "#.####0". Locale-free, "." as the point,
// halves rounded away from zero, no sign on a value that rounds to zero.
// Writes into buf (at least 64 bytes) and returns the text.
std::string_view formatujLiczbe(float v, int przecinek, char* buf) noexcept;

// One measurement channel.
struct TPomiar {
    std::string etykieta;      // label that frames use ("L1"...); empty never matches
    std::string wynik;         // etykieta, a blank and the formatted wartosc
    std::string strWart;       // value text of the last frame carrying this channel
    std::string plikCzujnika;  // sensors-list entry bound to this channel
    std::string strZero;       // value text that zeroing took as the zero
    std::uint8_t poprawny = 0;
    float wartosc = 0.0f;
    float zero = 0.0f;
    float max = -9999999.0f;
    float min = 9999999.0f;
    float mnoznik = 1.0f;
    std::int32_t k = 0;
    std::int32_t przecinek = 0;
    static constexpr std::array<std::string_view, 6> formaty{
        "#0", "#.0", "0.#0", "#.##0", "#.###0", "#.####0"};

    // wartosc formatted with formaty[przecinek].
    std::string formatujWartosc() const;
};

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
};

class TQD72 {
public:
    static constexpr int maxSystemow = 10;
    static constexpr int maxKanalow = 128;

    std::string pomiary;
    std::string nazwaSystemu;
    std::string czasSystemu;
    std::string error;
    std::string pomiaryWynik;
    std::string ostatniWynik;
    std::string neTx;
    std::array<TSystem, maxSystemow> systemy{};
    std::int32_t iloscSystemow = 0;
    std::int32_t aktualnySystem = 0;
    std::int32_t szerokoscPola = 10;
    std::uint8_t jestNeTx = 0;
    std::array<TPomiar, maxKanalow> kanaly{};
    // The label at which the last frame's channel pass stopped because no channel record
    // carries it (that pair and the ones after it were not read); empty when none.
    std::string etykietaBezKanalu;

    // Parses one received line into the model. Returns the index of the
    // matched system, or -1 when the frame registered a system or matched none.
    std::int32_t parsujRamke(std::string_view ramka, bool dodawaj);
    std::int32_t parsujRamke(std::string_view ramka, bool dodawaj, Czas teraz);

    // The registered system of that name, or nullptr.
    const TSystem* znajdzSystem(std::string_view nazwa) const noexcept;

    // Fills the last-frame fields and returns nazwaSystemu.
    const std::string& parsujNaglowek(std::string_view ramka);

    // The token after the whole word key in ramka; empty when the word is absent.
    // The result points into ramka.
    static std::string_view wartoscPo(std::string_view ramka, std::string_view klucz) noexcept;

private:
    void przebiegKanalow(std::string_view reszta);
    void kopiujDoSystemu(TSystem& s, std::string_view ramka);
};

// The two loggers known in advance: systems 0 and 1 ("QD72L4N7608", "QD72L4N7609"),
// so that their frames are matched from their first frame on.
void zarejestrujZnaneSystemy(TQD72& model);

}  // namespace qd72
