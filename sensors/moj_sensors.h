// Access to the sensor definition files: reading one parameter of an entry and
// rewriting one key's rows. Message boxes are the window's business: they go out
// through a callback the window supplies.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <optional>

#include "files/plik.h"

namespace qd72 {

enum class Przyciski { Ok, OkAnuluj };

// One message box: text and caption are UTF-8 (file names as the file system gives them).
struct Komunikat {
    std::string tekst;
    std::string tytul;
    Przyciski przyciski = Przyciski::Ok;
};

using PokazKomunikat = std::function<void(const Komunikat&)>;


// Name of the temporary file, in the sensors folder, that a rewrite goes through.
inline constexpr const char* plikTymczasowy = "newparametercreate.tmp";

class MojSensors {
public:
    explicit MojSensors(PokazKomunikat komunikat = {});

    void ustawKomunikat(PokazKomunikat komunikat);
    void ustawPrzedZamiana(PrzedZamiana hak);
    void ustawPoZamianie(PoZamianie hak);

    // The value of key for the entry, read from the entry's file in folder (UTF-8 path
    // without a trailing separator); empty when none. A file that cannot be opened shows
    // "<file> -Sensor not found !" (caption "Error", OK and Cancel) and gives empty; a file
    // over maxBajtowCzujnika is no sensor file and shows "<file> -Sensor file too large !"
    // the same way.
    std::string czytajParametr(std::string_view klucz, std::string_view wpis,
                               const std::string& folder) const;

    // Rewrites the lines of the entry's file that begin with key and one blank, putting
    // wartosc into the column the entry's selector gives (a selector outside the table
    // rewrites the file unchanged). The file is replaced whole or not at all, a symbolic
    // link's target in its place; a file without its owner's write permission is refused.
    // On failure "Save error..." (caption "Error", OK) is shown and false returned.
    bool zapiszParametr(std::string_view klucz, std::string_view wartosc, std::string_view wpis,
                        const std::string& folder) const;

    // The content of the entry's file (at most maxBajtowCzujnika), and its path; nothing
    // when it is no readable regular file of the folder.
    std::optional<std::string> czytajPlikCzujnika(std::string_view wpis, const std::string& folder,
                                                  std::filesystem::path& sciezka) const;
    // Several sensor files replaced together (zeroing): all or, as far as the file system
    // allows, none. On failure "Save error..." is shown once and false returned.
    bool zastapPlikiCzujnikow(const std::vector<ZamianaPliku>& pliki) const;

    // Shows a message box through the window's callback (nothing when none is set).
    void pokaz(const Komunikat& k) const;

private:
    PokazKomunikat komunikat_;
    PrzedZamiana przedZamiana_;
    PoZamianie poZamianie_;
};

// Sensor files are a few lines; a file bigger than this is not one.
inline constexpr std::size_t maxBajtowCzujnika = std::size_t{1} << 20;

// The value of key in a sensor file's bytes, read through an entry whose column selector
// is selektor, in Windows-1250 (rozpoznajKodowanie); empty when none. The rows and the
// column choice are the file format's; a line's words count only within its first 4096 bytes.
std::string parametrCzujnika(std::string_view plik, std::string_view klucz, std::string_view selektor);

// The column (1..3) of a key row that zeroing rewrites for a selector; 0 for a
// selector outside the fixed table.
int kolumnaZapisu(std::string_view selektor) noexcept;

// A sensor file's bytes with the rows of klucz rebuilt with wartosc (Windows-1250) in the
// column (1..3; 0 leaves them), every line ended by CR LF. The file keeps its encoding and
// its BOM; every other line keeps its bytes.
std::string trescZParametrem(std::string_view plik, std::string_view klucz, int kolumna, std::string_view wartosc);

}  // namespace qd72
