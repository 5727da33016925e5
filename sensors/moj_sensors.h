// Access to the sensor definition files: reading one parameter of an entry and
// rewriting one key's rows. Message boxes are the window's business: they go out
// through a callback the window supplies.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qd72 {

enum class Przyciski { Ok, OkAnuluj };

// One message box: text and caption are UTF-8 (file names as the file system gives them).
struct Komunikat {
    std::string tekst;
    std::string tytul;
    Przyciski przyciski = Przyciski::Ok;
};

using PokazKomunikat = std::function<void(const Komunikat&)>;

// Called after the new content is written and flushed to the temporary file and
// before it replaces the sensor file. Returning false makes the rewrite fail there.
// A seam for tests; unset in the program.
using PrzedZamiana = std::function<bool(const std::filesystem::path& tymczasowy)>;

// Name of the temporary file, in the sensors folder, that a rewrite goes through.
inline constexpr const char* plikTymczasowy = "newparametercreate.tmp";

class MojSensors {
public:
    explicit MojSensors(PokazKomunikat komunikat = {});

    void ustawKomunikat(PokazKomunikat komunikat);
    void ustawPrzedZamiana(PrzedZamiana hak);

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

    // Shows a message box through the window's callback (nothing when none is set).
    void pokaz(const Komunikat& k) const;

private:
    PokazKomunikat komunikat_;
    PrzedZamiana przedZamiana_;
};

// Sensor files are a few lines; a file bigger than this is not one.
inline constexpr std::size_t maxBajtowCzujnika = std::size_t{1} << 20;

// The value of key in the text of a sensor file, read through an entry whose column
// selector is selektor; empty when none. The rows and the column choice are the file
// format's; a line's words count only within its first 4096 bytes.
std::string parametrCzujnika(std::string_view tresc, std::string_view klucz, std::string_view selektor);

// The column (1..3) of a key row that zeroing rewrites for a selector; 0 for a
// selector outside the fixed table.
int kolumnaZapisu(std::string_view selektor) noexcept;

}  // namespace qd72
