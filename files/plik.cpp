/*
 * Replaces files by whole new contents, appends single records, reads files up to a size limit and
 * keeps hold of a folder. A replacement follows a fixed order: przygotuj() writes a temporary file
 * beside the target and flushes it to disk, an optional hook may refuse it, a rename puts it in
 * place, and the folder is flushed. zastapPliki() prepares all its files before it renames the
 * first. Failures come back as BladPliku with the stage, an errno value and a path; success is an
 * empty optional.
 */
#include "files/plik.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace qd72 {

namespace fs = std::filesystem;

namespace {

// Writing past a file size limit raises SIGXFSZ, which kills the process by default;
// ignored, the write fails with EFBIG and is reported like a full disk.
void bezSygnaluRozmiaru() {
    // A static's guard: after the first time one load, no call (it runs per record).
    [[maybe_unused]] static const bool raz = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
}

BladPliku blad(BladPliku::Etap etap, int kod, const fs::path& p) {
    // A failure that left no errno is reported as EIO, so opis() does not describe an error as
    // success.
    return BladPliku{etap, kod == 0 ? EIO : kod, p.u8string()};
}

// Where a chain of symbolic links ends (the path itself when it is no link).
fs::path celLinku(fs::path p) {
    std::error_code ec;
    // The limit of 40 steps ends a circle of links. The path is then still a link, and the stat in
    // przygotuj() reports the error.
    for (int i = 0; i < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
        const fs::path dalej = fs::read_symlink(p, ec);
        if (ec) break;
        // A relative link counts from the link's own folder: /a/x pointing to ../b/y becomes
        // /a/../b/y.
        p = dalej.is_absolute() ? dalej : p.parent_path() / dalej;
    }
    return p;
}


}  // namespace

std::string BladPliku::opis() const { return std::strerror(kod); }

// Carries on after partial writes and interruptions. On false, errno holds the reason, so callers
// must read it before any other call.
bool zapiszWszystko(int fd, std::string_view dane) {
    while (!dane.empty()) {
        const ssize_t n = ::write(fd, dane.data(), dane.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        dane.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Some file systems refuse fsync on a folder: nothing more can be done there.
void utrwalFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Splits at "\n" and drops one "\r" before it. "a\r\n\nb" gives "a", "" and "b", and a final line
// end adds no empty line. The views point into tresc, which must outlive them.
std::vector<std::string_view> wiersze(std::string_view tresc) {
    std::vector<std::string_view> w;
    while (!tresc.empty()) {
        const std::size_t lf = tresc.find('\n');
        std::string_view l = tresc.substr(0, lf);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        w.push_back(l);
        tresc.remove_prefix(lf == std::string_view::npos ? tresc.size() : lf + 1);
    }
    return w;
}

namespace {

// A new content on disk beside its target, not yet in its place.
struct Przygotowany {
    fs::path cel;          // as given (for messages)
    fs::path docelowy;     // where a chain of links ends
    fs::path tymczasowy;
};

// The checks, the temporary file's name, writing, flushing and permissions: everything of
// a replacement but the rename. zapisz fills the temporary file (created, empty, closed)
// and returns 0 or an errno. On failure no temporary file is left.
std::optional<BladPliku> przygotuj(const fs::path& cel, const std::string& nazwaTymczasowa,
                                   const std::function<int(const fs::path& tymczasowy)>& zapisz, Przygotowany& wynik) {
    bezSygnaluRozmiaru();
    // A rename onto a link would replace the link itself, so the work is done on the file at its
    // end.
    const fs::path docelowy = celLinku(cel);
    const fs::path folder = docelowy.parent_path();

    struct stat stary {};
    const bool istnieje = ::stat(docelowy.c_str(), &stary) == 0;
    if (istnieje) {
        if (!S_ISREG(stary.st_mode)) return blad(BladPliku::Etap::otwarcie, EISDIR, cel);
        // Renaming needs write permission on the folder only, so without this check a file marked
        // read-only would be replaced all the same.
        if ((stary.st_mode & S_IWUSR) == 0) return blad(BladPliku::Etap::otwarcie, EACCES, cel);
    } else if (errno != ENOENT) {
        return blad(BladPliku::Etap::otwarcie, errno, cel);
    }

    // One name per target, so that a file left by a killed write goes with the next one.
    const fs::path tymczasowy = folder / (nazwaTymczasowa.empty() ? fs::path("." + docelowy.filename().string() + ".tmp")
                                                                  : fs::u8path(nazwaTymczasowa));
    // The name is cleared first because the O_EXCL below refuses one that exists, a link included.
    // Sharing the target's folder keeps the later rename within one folder.
    if (::unlink(tymczasowy.c_str()) != 0 && errno != ENOENT) return blad(BladPliku::Etap::otwarcie, errno, tymczasowy);
    // 0666 less the umask, as a new file would get; an existing file's own mode follows.
    const int utworzony = ::open(tymczasowy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (utworzony < 0) return blad(BladPliku::Etap::otwarcie, errno, cel);
    ::close(utworzony);

    const auto porzuc = [&](int kod) {
        ::unlink(tymczasowy.c_str());
        return blad(BladPliku::Etap::zapis, kod, cel);
    };
    if (const int e = zapisz(tymczasowy)) return porzuc(e);
    // On the disk before it takes the old file's place.
    const int fd = ::open(tymczasowy.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return porzuc(errno);
    // The mode is set on the descriptor, where the umask does not apply, so the new file gets the
    // old one's permission bits exactly.
    if (::fsync(fd) != 0 || (istnieje && ::fchmod(fd, stary.st_mode & 07777) != 0)) {
        // Saved at once, since close and unlink may change errno.
        const int e = errno;
        ::close(fd);
        return porzuc(e);
    }
    // Another owner's file keeps its owner where the system lets us (as root).
    if (istnieje && stary.st_uid != ::geteuid()) [[maybe_unused]] const int r = ::fchown(fd, stary.st_uid, stary.st_gid);
    // Some file systems report a failed write only at close, so this too counts as a failure while
    // the old file is still in place.
    if (::close(fd) != 0) return porzuc(errno);
    wynik = {cel, docelowy, tymczasowy};
    return std::nullopt;
}

// Replaces one file. Until the rename the target is untouched, and each failure up to and
// including it removes the temporary file.
std::optional<BladPliku> zastap(const fs::path& cel, const OpcjeZastapienia& opcje,
                                const std::function<int(const fs::path& tymczasowy)>& zapisz) {
    Przygotowany p;
    if (auto b = przygotuj(cel, opcje.nazwaTymczasowa, zapisz, p)) return b;
    const auto porzuc = [&](int kod) {
        ::unlink(p.tymczasowy.c_str());
        return blad(BladPliku::Etap::zapis, kod, cel);
    };
    // The hook sees the finished, flushed file; false from it abandons the replacement and is
    // reported as EIO.
    if (opcje.przedZamiana && !opcje.przedZamiana(p.tymczasowy)) return porzuc(EIO);
    if (::rename(p.tymczasowy.c_str(), p.docelowy.c_str()) != 0) return porzuc(errno);
    // The rename is an entry in the folder, so the folder must be flushed too for it to survive a
    // power cut.
    utrwalFolder(p.docelowy.parent_path());
    return std::nullopt;
}

// Fills the file przygotuj() has created: without O_CREAT, one that has vanished meanwhile is an
// error.
int zapiszTresc(const fs::path& tymczasowy, std::string_view tresc) {
    const int fd = ::open(tymczasowy.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    const int e = zapiszWszystko(fd, tresc) ? 0 : errno;
    // A write error found earlier is kept, and a close error is returned only when the writing
    // went well.
    if (::close(fd) != 0 && e == 0) return errno;
    return e;
}

}  // namespace

// Three passes: prepare all, ask the hook about all, rename all. A failure in the first two leaves
// every target as it was; one during the renames leaves those already done in place. Each target
// may appear once, as the temporary name is derived from it.
std::optional<BladPliku> zastapPliki(const std::vector<ZamianaPliku>& pliki, const PrzedZamiana& przedZamiana,
                                     const PoZamianie& poZamianie) {
    std::vector<Przygotowany> gotowe;
    const auto porzucWszystkie = [&] {
        for (const Przygotowany& p : gotowe) ::unlink(p.tymczasowy.c_str());
    };
    for (const ZamianaPliku& z : pliki) {
        Przygotowany p;
        // On failure przygotuj() has removed its own temporary file, so only the earlier ones in
        // gotowe are left to clear.
        if (auto b = przygotuj(z.cel, {}, [&](const fs::path& t) { return zapiszTresc(t, z.tresc); }, p)) {
            porzucWszystkie();
            return b;
        }
        gotowe.push_back(std::move(p));
    }
    for (const Przygotowany& p : gotowe) {
        if (przedZamiana && !przedZamiana(p.tymczasowy)) {
            porzucWszystkie();
            return blad(BladPliku::Etap::zapis, EIO, p.cel);
        }
    }
    std::vector<fs::path> foldery;
    for (std::size_t i = 0; i < gotowe.size(); ++i) {
        const Przygotowany& p = gotowe[i];
        if (::rename(p.tymczasowy.c_str(), p.docelowy.c_str()) != 0) {
            const int e = errno;
            // Starts at i because the temporary files before it have already become their targets.
            for (std::size_t j = i; j < gotowe.size(); ++j) ::unlink(gotowe[j].tymczasowy.c_str());
            return blad(BladPliku::Etap::zapis, e, p.cel);
        }
        if (poZamianie) poZamianie(p.cel);
        const fs::path f = p.docelowy.parent_path();
        // Each folder is noted once, so ten files in one folder cost one flush after the last
        // rename.
        if (std::find(foldery.begin(), foldery.end(), f) == foldery.end()) foldery.push_back(f);
    }
    for (const fs::path& f : foldery) utrwalFolder(f);
    return std::nullopt;
}

std::optional<BladPliku> zastapPlik(const fs::path& cel, std::string_view tresc, const OpcjeZastapienia& opcje) {
    return zastap(cel, opcje, [&](const fs::path& tymczasowy) { return zapiszTresc(tymczasowy, tresc); });
}

std::optional<BladPliku> zastapPlik(const fs::path& cel, const std::function<bool(std::ostream&)>& pisz,
                                    const OpcjeZastapienia& opcje) {
    return zastap(cel, opcje, [&](const fs::path& tymczasowy) {
        std::ofstream wy(tymczasowy, std::ios::binary | std::ios::trunc);
        if (!wy) return errno != 0 ? errno : EIO;
        // Clears any older errno, so that a failure in pisz or the stream is not given an
        // unrelated reason.
        errno = 0;
        const bool ok = pisz(wy);
        // Closing writes out what the stream still buffers, so its state is checked only
        // afterwards.
        wy.close();
        if (!ok || !wy) return errno != 0 ? errno : EIO;
        return 0;
    });
}

namespace {

// One write of the whole record keeps other appenders from splitting it; a part-way
// failure cuts the file back so the next record starts a line.
std::optional<BladPliku> dopiszDo(int fd, std::string_view linia, const fs::path& plik) {
    // Records up to 510 bytes, 512 with the line end, are built on the stack without an
    // allocation.
    char staly[512];
    std::string dlugi;
    const char* rekord = staly;
    const std::size_t n = linia.size() + 2;
    if (n <= sizeof staly) {
        std::memcpy(staly, linia.data(), linia.size());
        staly[linia.size()] = '\r';
        staly[linia.size() + 1] = '\n';
    } else {
        dlugi.reserve(n);
        dlugi.append(linia).append("\r\n");
        rekord = dlugi.data();
    }
    const char* p = rekord;
    std::size_t zostalo = n;
    while (zostalo > 0) {
        const ssize_t w = ::write(fd, p, zostalo);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int e = w == 0 ? ENOSPC : errno;
            // Of a 50-byte record, 20 bytes written to a 1000-byte file make its end 1020; 1020 -
            // (50 - 30) cuts it back to 1000. On a FIFO lseek fails and nothing is cut.
            const off_t koniec = ::lseek(fd, 0, SEEK_END);
            if (koniec >= 0) {
                const off_t przed = koniec - static_cast<off_t>(n - zostalo);
                while (::ftruncate(fd, przed) != 0 && errno == EINTR) {
                }
            }
            ::close(fd);
            return blad(BladPliku::Etap::zapis, e, plik);
        }
        p += w;
        zostalo -= static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) return blad(BladPliku::Etap::zapis, errno, plik);
    return std::nullopt;
}

// Non-blocking open: a FIFO under that name must not hang the program.
constexpr int flagiDopisania = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;

}  // namespace

std::optional<BladPliku> dopiszLinie(const fs::path& plik, std::string_view linia) {
    bezSygnaluRozmiaru();
    const int fd = ::open(plik.c_str(), flagiDopisania, 0666);
    if (fd < 0) return blad(BladPliku::Etap::otwarcie, errno, plik);
    return dopiszDo(fd, linia, plik);
}

std::optional<BladPliku> dopiszLinie(const TFolder& folder, const fs::path& nazwa, std::string_view linia) {
    bezSygnaluRozmiaru();
    // The name is looked up from the open folder, so the record follows that folder even when it
    // has been renamed.
    const int fd = ::openat(folder.fd(), nazwa.c_str(), flagiDopisania, 0666);
    if (fd < 0) return blad(BladPliku::Etap::otwarcie, errno, folder.sciezka() / nazwa);
    return dopiszDo(fd, linia, nazwa);
}

TFolder::TFolder(const fs::path& sciezka) : sciezka_(sciezka) {
    // O_PATH needs no read permission on the folder and is enough for openat and fstat. A failed
    // open leaves fd_ negative, which usuniety() reports as removed.
    fd_ = ::open(sciezka.empty() ? "." : sciezka.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        urzadzenie_ = st.st_dev;
        wezel_ = st.st_ino;
    }
}

TFolder::~TFolder() {
    if (fd_ >= 0) ::close(fd_);
}

TFolder::TFolder(TFolder&& o) noexcept
    : sciezka_(std::move(o.sciezka_)), fd_(o.fd_), urzadzenie_(o.urzadzenie_), wezel_(o.wezel_) {
    // The source gives up its descriptor, so its destructor does not close the one now held here.
    o.fd_ = -1;
}

TFolder& TFolder::operator=(TFolder&& o) noexcept {
    // Assigning an object to itself would otherwise close the descriptor it is about to keep.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        sciezka_ = std::move(o.sciezka_);
        fd_ = o.fd_;
        urzadzenie_ = o.urzadzenie_;
        wezel_ = o.wezel_;
        o.fd_ = -1;
    }
    return *this;
}

bool TFolder::usuniety() const noexcept {
    struct stat st {};
    // A folder deleted while held open still answers fstat, but with no links left.
    return fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_nlink == 0;
}

bool TFolder::naSwoimMiejscu() const noexcept {
    struct stat st {};
    if (fd_ < 0 || ::stat(sciezka_.empty() ? "." : sciezka_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Device and inode together identify a folder, as inode numbers repeat between file systems.
    // Another folder made under the same path therefore gives false.
    return st.st_dev == urzadzenie_ && st.st_ino == wezel_ && !usuniety();
}

std::optional<std::string> czytajPlik(const fs::path& plik, std::size_t limit, BladPliku* wynikBledu) {
    const auto zwroc = [&](int kod) -> std::optional<std::string> {
        if (wynikBledu) *wynikBledu = blad(BladPliku::Etap::odczyt, kod, plik);
        return std::nullopt;
    };
    // O_NONBLOCK keeps a FIFO under this name from holding up the open; the check for a regular
    // file then refuses it.
    const int fd = ::open(plik.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return zwroc(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return zwroc(e);
    }
    // Refuses a file already too large before reading any of it; one of exactly limit bytes is
    // accepted.
    if (static_cast<std::size_t>(st.st_size) > limit) {
        ::close(fd);
        return zwroc(EFBIG);
    }
    std::string tresc;
    char kawal[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, kawal, sizeof kawal);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return zwroc(e);
        }
        if (n == 0) break;
        // Checked again on the bytes really read, since the file may grow meanwhile or report a
        // size of 0, as those in /proc do.
        if (tresc.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            return zwroc(EFBIG);
        }
        tresc.append(kawal, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return tresc;
}

}  // namespace qd72
