// Rewriting a sensor file: the new content goes to a temporary file in the same
// folder, is flushed to disk and then renamed over the old file, so the old
// content survives any failure on the way.
#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "sensors/moj_sensors.h"
#include "sensors/plik_czujnika.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qd72 {

namespace fs = std::filesystem;

namespace {

// The key line rebuilt from its first four words with wartosc in the given column.
std::string nowyWierszKlucza(const std::array<std::string_view, 4>& s, int kolumna,
                             std::string_view wartosc) {
    std::array<std::string, 4> w{std::string(s[0]), std::string(s[1]), std::string(s[2]),
                                 std::string(s[3])};
    // A row of one value serves every column: spell it out before one column of it
    // changes, or the other columns would lose it (or shift into a gap).
    if (kolumna > 1 && !w[1].empty() && w[2].empty() && w[3].empty()) w[2] = w[3] = w[1];
    w[static_cast<std::size_t>(kolumna)] = std::string(wartosc);
    std::size_t n = w.size();
    while (n > 0 && w[n - 1].empty()) --n;
    std::string wynik;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) wynik.push_back(' ');
        wynik += w[i];
    }
    return wynik;
}

// The new content of a file: every line ended by CR LF, key lines rebuilt.
bool nowaTresc(const fs::path& sciezka, std::string_view kluczLinii, int kolumna,
               std::string_view wartosc, std::string& tresc) {
    std::ifstream in(sciezka, std::ios::binary);
    if (!in.is_open()) return false;
    std::string wiersz;
    while (nastepnyWiersz(*in.rdbuf(), wiersz, std::string::npos)) {
        const auto s = slowa<4>(wiersz);
        if (kolumna != 0 && zaczynaSieOd(wiersz, kluczLinii) && wFormacie(s))
            tresc += nowyWierszKlucza(s, kolumna, wartosc);
        else
            tresc += wiersz;
        tresc += "\r\n";
    }
    return !in.bad();
}

std::FILE* otworzDoZapisu(const fs::path& p) {
#ifdef _WIN32
    return ::_wfopen(p.c_str(), L"wb");
#else
    return std::fopen(p.c_str(), "wb");
#endif
}

// Writes the bytes to a new file and flushes them to the disk.
bool zapiszNaDysk(const fs::path& p, const std::string& tresc) {
    std::FILE* f = otworzDoZapisu(p);
    if (f == nullptr) return false;
    bool dobrze = std::fwrite(tresc.data(), 1, tresc.size(), f) == tresc.size();
    dobrze = std::fflush(f) == 0 && dobrze;
#ifdef _WIN32
    dobrze = ::_commit(::_fileno(f)) == 0 && dobrze;
#else
    dobrze = ::fsync(::fileno(f)) == 0 && dobrze;
#endif
    return std::fclose(f) == 0 && dobrze;
}

// Makes a rename in the folder durable; best effort.
void utrwalFolder([[maybe_unused]] const fs::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#endif
}

}  // namespace

bool MojSensors::zapiszParametr(std::string_view klucz, std::string_view wartosc,
                                std::string_view wpis, const std::string& folder) const {
    const auto blad = [this] {
        pokaz({"Save error...", "Error", Przyciski::Ok});
        return false;
    };
    const auto w = rozdzielWpis(wpis);
    const auto sciezka = sciezkaCzujnika(folder, w.plik);
    // The temporary file itself is never the one rewritten: it is deleted first.
    if (!sciezka || w.plik == plikTymczasowy) return blad();
    const fs::path tymczasowy = fs::u8path(folder) / plikTymczasowy;

    std::error_code ec;
    // A temporary file left by an interrupted run goes first.
    if (fs::exists(fs::symlink_status(tymczasowy, ec))) {
        fs::remove(tymczasowy, ec);
        if (ec) return blad();
    }

    // A file marked read-only is the operator's way of protecting it.
    const auto stan = fs::status(*sciezka, ec);
    if (ec || !fs::is_regular_file(stan) ||
        (stan.permissions() & fs::perms::owner_write) == fs::perms::none)
        return blad();

    std::string tresc;
    if (!nowaTresc(*sciezka, std::string(klucz) + ' ', kolumnaZapisu(w.selektor), wartosc, tresc))
        return blad();

    const auto sprzatnij = [&] {
        std::error_code e;
        fs::remove(tymczasowy, e);
        return blad();
    };
    if (!zapiszNaDysk(tymczasowy, tresc)) return sprzatnij();
    fs::permissions(tymczasowy, stan.permissions(), ec);  // keep the file's own permissions
    if (przedZamiana_ && !przedZamiana_(tymczasowy)) return sprzatnij();
    fs::rename(tymczasowy, *sciezka, ec);
    if (ec) return sprzatnij();
    utrwalFolder(fs::u8path(folder));
    return true;
}

}  // namespace qd72
