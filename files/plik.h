// The program's two ways of writing a file, and reading one back:
//  - zastapPlik: a file replaced whole or not at all (settings, the measurement view,
//    sensor files): a temporary file beside the target, flushed to disk, renamed over it;
//  - dopiszLinie: one line appended whole or not at all (records, memory read-outs).
// Every failure is one BladPliku with the system's reason; nothing here throws.
// A file size limit (ulimit -f) is an ordinary write failure here, not a fatal signal.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd72 {

struct BladPliku {
    enum class Etap { otwarcie, zapis, odczyt };
    Etap etap = Etap::zapis;
    int kod = 0;            // errno
    std::string sciezka;    // UTF-8

    // The system's text for kod ("No space left on device").
    std::string opis() const;
};

// Called after a new content is on disk and before it replaces its target; false makes
// the replacement fail there. A seam for tests; unset in the programs.
using PrzedZamiana = std::function<bool(const std::filesystem::path& tymczasowy)>;
// Called after each rename of several files replaced together: a seam for tests that stop
// a program between two renames.
using PoZamianie = std::function<void(const std::filesystem::path& cel)>;

struct OpcjeZastapienia {
    // Name of the temporary file in the target's folder; empty: ".<target's name>.tmp".
    // One left over by an interrupted run is deleted first.
    std::string nazwaTymczasowa;
    PrzedZamiana przedZamiana;
};

// Replaces the file with tresc. A symbolic link keeps pointing where it did: its target
// is replaced. The old file's permissions are kept; a file without its owner's write
// permission is refused (EACCES), as a direct write would be. On any failure the old
// file is untouched and no temporary file is left.
std::optional<BladPliku> zastapPlik(const std::filesystem::path& cel, std::string_view tresc,
                                    const OpcjeZastapienia& opcje = {});

// The same for content too large to hold in memory (an export): pisz writes it into the
// stream of the temporary file and says whether it succeeded.
std::optional<BladPliku> zastapPlik(const std::filesystem::path& cel, const std::function<bool(std::ostream&)>& pisz,
                                    const OpcjeZastapienia& opcje = {});

// Several files replaced together, as far as a file system allows it: every file's
// temporary copy (".<name>.tmp" beside it) is written and flushed first; only when all
// are on disk are they renamed over their files, one after another, and the folders
// synced. A failure before the renames leaves every file as it was and no temporary
// file behind. Each file keeps its permissions; a symbolic link its target.
struct ZamianaPliku {
    std::filesystem::path cel;
    std::string tresc;
};
std::optional<BladPliku> zastapPliki(const std::vector<ZamianaPliku>& pliki, const PrzedZamiana& przedZamiana = {},
                                     const PoZamianie& poZamianie = {});

// Appends linia and CR LF, creating the file when missing. When the write fails part
// way (disk full, size limit) the file is cut back to its size before the append.
std::optional<BladPliku> dopiszLinie(const std::filesystem::path& plik, std::string_view linia);

// A folder held open, so that names in it are opened without walking its path again
// (a record per frame pays for its open, write and close, not for the path). It stays the
// folder it was when opened: ask whether that is still the one at its path.
class TFolder {
public:
    TFolder() = default;
    explicit TFolder(const std::filesystem::path& sciezka);
    ~TFolder();
    TFolder(TFolder&& o) noexcept;
    TFolder& operator=(TFolder&& o) noexcept;
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    bool otwarty() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    const std::filesystem::path& sciezka() const noexcept { return sciezka_; }
    // Removed since it was opened (one fstat: cheap enough for every record).
    bool usuniety() const noexcept;
    // Its path still names this very folder: not removed, renamed away or replaced.
    bool naSwoimMiejscu() const noexcept;

private:
    std::filesystem::path sciezka_;
    int fd_ = -1;
    unsigned long urzadzenie_ = 0;
    unsigned long wezel_ = 0;
};

// dopiszLinie for a name in a folder held open (a relative name is taken in that folder).
std::optional<BladPliku> dopiszLinie(const TFolder& folder, const std::filesystem::path& nazwa, std::string_view linia);

// Lines of a text: LF ends a line and a CR right before it belongs to the line end; a last
// line without its end counts. The views point into tresc.
std::vector<std::string_view> wiersze(std::string_view tresc);

// Writes all of dane to fd, through short writes and interrupted calls; false with errno set.
bool zapiszWszystko(int fd, std::string_view dane);

// Makes renames and new files in the folder durable; best effort.
void utrwalFolder(const std::filesystem::path& folder);

// The whole content of a regular file of at most limit bytes.
std::optional<std::string> czytajPlik(const std::filesystem::path& plik, std::size_t limit,
                                      BladPliku* blad);

}  // namespace qd72
