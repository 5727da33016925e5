/*
 * Keeps records for the broker in a folder on disk until they are acknowledged. Lines are appended
 * to segment files named after their first seq, and the file "znaczniki" holds the last
 * acknowledged and the last reserved number. otworz must come first: it locks the folder, repairs
 * the end of the last segment and restores the counters. After that dopisz appends, nastepny walks
 * forward through the unsent records, and potwierdzDo moves the acknowledged mark. sprzatnij
 * removes old segments and returns the paths that utrwalPliki then flushes to disk.
 */
#include "mqtt/kolejka.h"

#include "files/plik.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qd72 {

namespace {

constexpr std::string_view rozszerzenie = ".kol";
constexpr std::size_t porcjaOdczytu = 64 * 1024;

// "znaczniki": two fixed-width lines, each rewritten in place.
constexpr std::string_view kluczPotwierdzonych = "potwierdzone ";
constexpr std::string_view kluczRezerwacji = "zarezerwowane ";
// The largest 64-bit number has 20 digits, so any value fits and a line never changes its length.
// The lines take 34 and 35 bytes, which puts the reservation at offset 34 in a file of 69.
constexpr std::size_t cyfr = 20;
constexpr std::size_t dlugoscPotwierdzonych = kluczPotwierdzonych.size() + cyfr + 1;
constexpr std::size_t dlugoscRezerwacji = kluczRezerwacji.size() + cyfr + 1;

// Reads errno, so it has to run before another system call can overwrite it.
std::string bladSystemu(const std::string& co) { return co + ": " + std::strerror(errno); }

// The whole text must be digits: a sign, a space, trailing characters or a value past 64 bits give
// false. With trailing characters v may already have been changed.
bool naU64(std::string_view s, std::uint64_t& v) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The seq at the start of a queue line.
bool seqLinii(std::string_view linia, std::uint64_t& seq) { return naU64(linia.substr(0, linia.find('\t')), seq); }

// One queue line to its record; false for a damaged line.
bool rozbierzLinie(std::string_view linia, TKolejkaMqtt::Wpis& w) {
    // A line is seq, system and JSON divided by tabs, with an optional mark before the JSON, as in
    // 42, tab, ABC, tab, z, tab, {...}. On false w may be partly filled, so it must not be used.
    const auto t1 = linia.find('\t');
    const auto t2 = t1 == std::string_view::npos ? t1 : linia.find('\t', t1 + 1);
    if (t2 == std::string_view::npos || !naU64(linia.substr(0, t1), w.seq)) return false;
    std::string_view json = linia.substr(t2 + 1);
    w.zarejestrowany = true;  // a line of an earlier version has no mark: it had a status
    // JSON here starts with a brace, so a z or a dash followed by a tab can only be the mark.
    if (json.size() > 2 && json[1] == '\t' && (json[0] == 'z' || json[0] == '-')) {
        w.zarejestrowany = json[0] == 'z';
        json.remove_prefix(2);
    }
    if (json.size() < 2 || json.front() != '{' || json.back() != '}') return false;
    w.system.assign(linia.substr(t1 + 1, t2 - t1 - 1));
    w.json.assign(json);
    return true;
}

// Zero padding to 20 digits makes each new line cover the old one exactly, with no remains of a
// longer number behind it.
std::string wierszZnacznika(std::string_view klucz, std::uint64_t v) {
    char t[64];
    const int n = std::snprintf(t, sizeof t, "%.*s%020llu\n", static_cast<int>(klucz.size()), klucz.data(),
                                static_cast<unsigned long long>(v));
    return std::string(t, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Goes on after a short write and repeats an interrupted one. A write of 0 bytes sets no errno, so
// EIO is put there for the callers that build their message from it.
bool pwriteCale(int fd, std::string_view t, off_t gdzie) {
    while (!t.empty()) {
        const ssize_t n = ::pwrite(fd, t.data(), t.size(), gdzie);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        t.remove_prefix(static_cast<std::size_t>(n));
        gdzie += n;
    }
    return true;
}

std::string nazwaHosta() {
    // The zeroed array and the size passed one short keep the name terminated even when it is cut.
    char h[HOST_NAME_MAX + 1] = {};
    if (::gethostname(h, sizeof h - 1) != 0) return "?";
    return h;
}

std::string pelnaSciezka(const std::string& folder) {
    char* p = ::realpath(folder.c_str(), nullptr);
    // A path that cannot be resolved is used as given. Otherwise realpath allocates the result,
    // and it must be freed here.
    if (p == nullptr) return folder;
    std::string s(p);
    std::free(p);
    return s;
}

}  // namespace

std::string poziomTematu(std::string_view system) {
    if (system.empty()) return "_";
    std::string s(system);
    for (char& c : s)
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    return s;
}

// The id is "qd72-", up to 8 letters or digits of the host in lower case, a dash and 8 hex digits:
// at most 22 characters, within the 23 that every MQTT 3.1.1 server must accept. Host "Lab-PC.01"
// gives "qd72-labpc01-" and the hash.
std::string klientDla(std::string_view host, std::string_view folder) {
    // FNV-1a over both: the same folder on the same host always gets the same id.
    std::uint64_t h = 1469598103934665603ull;
    auto dodaj = [&](std::string_view s) {
        for (const char c : s) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ull;
        }
    };
    dodaj(host);
    // The separator keeps the pairs ab, c and a, bc from hashing the same bytes.
    dodaj(std::string_view("\n", 1));
    dodaj(folder);
    std::string s = "qd72-";
    for (const char c : host) {
        if (s.size() >= 13) break;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) s.push_back(c);
        else if (c >= 'A' && c <= 'Z') s.push_back(static_cast<char>(c - 'A' + 'a'));
    }
    char hex[16];
    // Folds the upper half of the hash into the lower, so that all 64 bits count in the 8 digits.
    std::snprintf(hex, sizeof hex, "-%08x", static_cast<unsigned>(h ^ (h >> 32)));
    return s.append(hex);
}

TKolejkaMqtt::TKolejkaMqtt(std::string folder, Limity limity)
    : folder_(folder.empty() ? std::string(".") : std::move(folder)),
      katalog_(folder_ + "/" + std::string(nazwaFolderu)),
      limity_(limity) {
    // Writing past a file size limit would raise SIGXFSZ and end the program; ignored, the
    // write fails and the queue goes on in memory as on a full disk.
    static std::once_flag raz;
    std::call_once(raz, [] { ::signal(SIGXFSZ, SIG_IGN); });
}

TKolejkaMqtt::~TKolejkaMqtt() { zamknijWszystko(); }

// Forgets the state in memory and leaves the files alone. Descriptors become -1, so a second call
// does no harm; otworz uses this both to start afresh and to back out of a failure.
void TKolejkaMqtt::zamknijWszystko() {
    for (int* fd : {&fdZapisu_, &fdOdczytu_, &znaczniki_, &blokada_}) {  // the lock goes last
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    segmenty_.clear();
    bajty_ = 0;
    doUtrwalenia_.clear();
    bufor_.clear();
    buforPoz_ = 0;
    przeczytane_ = 0;
}

std::string TKolejkaMqtt::sciezka(std::uint64_t pierwszy) const {
    return katalog_ + "/" + std::to_string(pierwszy) + std::string(rozszerzenie);
}

std::string TKolejkaMqtt::czytajPlik(std::string_view nazwa) const {
    const auto t = qd72::czytajPlik(katalog_ + "/" + std::string(nazwa), 1 << 20, nullptr);
    // A file that cannot be read counts as an empty one, so a first run needs no case of its own.
    return t ? *t : std::string();
}

bool TKolejkaMqtt::zapiszPlik(std::string_view nazwa, std::string_view tresc) const {
    return !zastapPlik(katalog_ + "/" + std::string(nazwa), tresc);
}

// Any of the pointers may be null; the numbers are taken in either case. They only ever raise the
// counters, so reading the file twice changes nothing.
void TKolejkaMqtt::czytajStan(std::string* stary, std::string* host, std::string* folder) {
    const std::string tresc = czytajPlik("stan");
    for (const std::string_view w : wiersze(tresc)) {
        // Split at the first space only, so a folder path with spaces stays whole.
        const auto sp = w.find(' ');
        if (sp == std::string_view::npos) continue;
        const std::string_view k = w.substr(0, sp), v = w.substr(sp + 1);
        std::uint64_t n = 0;
        // An id longer than 23 characters is passed over, and ustalKlienta then makes a new one.
        if (k == "klient" && !v.empty() && v.size() <= 23 && stary) stary->assign(v);
        else if (k == "host" && host) host->assign(v);
        else if (k == "folder" && folder) folder->assign(v);
        // Written by versions before "znaczniki" existed.
        else if (k == "potwierdzone" && naU64(v, n)) potwierdzone_ = std::max(potwierdzone_, n);
        else if (k == "ostatni" && naU64(v, n)) ostatniUzyty_ = std::max(ostatniUzyty_, n);
    }
}

void TKolejkaMqtt::ustalKlienta() {
    // The id an earlier run stored, with the host and folder it was made for. Another host
    // or folder means a copied working folder: two recorders must not share one id.
    std::string stary, host, folder;
    czytajStan(&stary, &host, &folder);
    const std::string tenHost = nazwaHosta(), tenFolder = pelnaSciezka(folder_);
    poprzedniKlient_.clear();
    if (stary.empty()) {
        klient_ = klientDla(tenHost, tenFolder);
    } else if ((!host.empty() && host != tenHost) || (!folder.empty() && folder != tenFolder)) {
        klient_ = klientDla(tenHost, tenFolder);
        // The old id is kept apart only when the new one really differs from it.
        if (klient_ != stary) poprzedniKlient_ = stary;
    } else {
        klient_ = stary;
    }
    // Stays empty when the file already says the same. The text is only prepared here; otworz
    // writes it once it holds the lock. A missing host or folder line does not change the id, but
    // it does cause a rewrite.
    nowyStan_.clear();
    if (klient_ != stary || host != tenHost || folder != tenFolder)
        nowyStan_ = "klient " + klient_ + "\nhost " + tenHost + "\nfolder " + tenFolder + "\n";
}

// Must run after otworz has looked through the last segment, because a rebuilt file takes its
// numbers from ostatniUzyty_. On success znaczniki_ stays open for the writes in place.
bool TKolejkaMqtt::czytajZnaczniki(std::string& blad) {
    const std::string plik = katalog_ + "/znaczniki";
    znaczniki_ = ::open(plik.c_str(), O_RDWR | O_CLOEXEC);
    if (znaczniki_ >= 0) {
        char buf[128];
        const ssize_t n = ::pread(znaczniki_, buf, sizeof buf, 0);
        const std::string_view t(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        std::uint64_t p = 0, r = 0;
        // Only the exact length of 69 bytes is accepted; the buffer is larger, so a file that is
        // too long shows as well.
        const bool cale = t.size() == dlugoscPotwierdzonych + dlugoscRezerwacji;
        const std::string_view a = cale ? t.substr(0, dlugoscPotwierdzonych) : std::string_view{};
        const std::string_view b = cale ? t.substr(dlugoscPotwierdzonych) : std::string_view{};
        if (cale && a.substr(0, kluczPotwierdzonych.size()) == kluczPotwierdzonych &&
            b.substr(0, kluczRezerwacji.size()) == kluczRezerwacji &&
            naU64(a.substr(kluczPotwierdzonych.size(), cyfr), p) && naU64(b.substr(kluczRezerwacji.size(), cyfr), r)) {
            potwierdzone_ = std::max(potwierdzone_, p);
            zarezerwowaneNaPoczatku_ = r;
            return true;
        }
        // Damaged (a torn write at a power loss): rebuilt from what the queue shows, and one
        // more block counts as used, since any seq up to it may have been.
        ::close(znaczniki_);
        znaczniki_ = -1;
        // With 5200 as the last seq seen and 5100 acknowledged, numbers up to 6200 count as used.
        zarezerwowaneNaPoczatku_ = std::max(ostatniUzyty_, potwierdzone_) + 1000;
    } else {
        zarezerwowaneNaPoczatku_ = std::max(ostatniUzyty_, potwierdzone_);
    }
    // Written and flushed under another name and then renamed, so "znaczniki" is never seen half
    // written.
    const std::string tmp = plik + ".tmp";
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        blad = bladSystemu("kolejka MQTT " + plik);
        return false;
    }
    const std::string t = wierszZnacznika(kluczPotwierdzonych, potwierdzone_) +
                          wierszZnacznika(kluczRezerwacji, zarezerwowaneNaPoczatku_);
    if (!zapiszWszystko(fd, t) || ::fdatasync(fd) != 0 || ::rename(tmp.c_str(), plik.c_str()) != 0) {
        blad = bladSystemu("kolejka MQTT " + plik);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    utrwalFolder(katalog_);
    // The descriptor follows the file through the rename, so it can serve the later writes without
    // opening again.
    znaczniki_ = fd;
    return true;
}

// The order matters: nothing in the folder but the lock file is touched before the lock is held,
// and the counters are complete before przewin picks the reading place. A failure closes
// everything again; a folder held by another process gives zajeta instead of blad.
TKolejkaMqtt::Otwarcie TKolejkaMqtt::otworz(std::string& blad) {
    zamknijWszystko();
    potwierdzone_ = zapisanePotwierdzone_ = zarezerwowaneNaPoczatku_ = ostatniUzyty_ = 0;
    auto zle = [&](const std::string& co) {
        // The message is made before the closing, which could change errno.
        blad = bladSystemu("kolejka MQTT " + co);
        zamknijWszystko();
        return Otwarcie::blad;
    };
    if (klient_.empty()) ustalKlienta();  // known even when the folder cannot be used
    if (::mkdir(katalog_.c_str(), 0755) != 0 && errno != EEXIST) return zle(katalog_);
    blokada_ = ::open((katalog_ + "/blokada").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (blokada_ < 0) return zle(katalog_);
    // Does not wait for the lock. The system drops it when the descriptor closes, so a crashed
    // process leaves no stale lock behind.
    if (::flock(blokada_, LOCK_EX | LOCK_NB) != 0) {
        blad = "kolejka MQTT " + katalog_ + " jest używana przez inny proces";
        zamknijWszystko();
        return Otwarcie::zajeta;
    }
    // Read before the file is replaced below, because the new text no longer carries the two
    // numbers an old one may hold.
    czytajStan(nullptr, nullptr, nullptr);
    // Not written (a full disk): made again the same way next time.
    if (!nowyStan_.empty() && zapiszPlik("stan", nowyStan_)) nowyStan_.clear();

    // The segments, oldest first.
    DIR* d = ::opendir(katalog_.c_str());
    if (d == nullptr) return zle(katalog_);
    std::vector<std::uint64_t> numery;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        std::uint64_t v;
        if (n.size() > rozszerzenie.size() && n.substr(n.size() - rozszerzenie.size()) == rozszerzenie &&
            naU64(n.substr(0, n.size() - rozszerzenie.size()), v) && v > 0)
            numery.push_back(v);
    }
    ::closedir(d);
    // readdir gives no order, and the names are not padded: as text 1000 would come before 999.
    std::sort(numery.begin(), numery.end());
    for (const std::uint64_t n : numery) {
        struct stat st {};
        if (::stat(sciezka(n).c_str(), &st) != 0) continue;
        segmenty_.push_back({n, static_cast<std::uint64_t>(st.st_size)});
    }

    // A crash can leave the last line of the last segment cut short: cut it off, and take
    // the last seq from the line before.
    if (!segmenty_.empty()) {
        // Only the last segment is appended to, so only its end can need a repair.
        Segment& s = segmenty_.back();
        const std::string plik = sciezka(s.pierwszy);
        const int fd = ::open(plik.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return zle(plik);
        std::string porcja(porcjaOdczytu, '\0');
        std::string ostatniaLinia, biezaca;
        std::uint64_t koniec = 0, poz = 0;
        for (;;) {
            const ssize_t n = ::pread(fd, porcja.data(), porcja.size(), static_cast<off_t>(poz));
            if (n <= 0) break;
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                if (porcja[i] == '\n') {
                    ostatniaLinia.swap(biezaca);
                    biezaca.clear();
                    // koniec is the offset just after the last newline and poz counts the bytes
                    // read. With 100 bytes and the last newline at offset 79 koniec is 80, and the
                    // file is cut to 80.
                    koniec = poz + i + 1;
                } else if (biezaca.size() < 32) {
                    biezaca.push_back(porcja[i]);  // the seq is all that is needed of it
                }
            }
            poz += static_cast<std::uint64_t>(n);
        }
        if (koniec != poz && ::ftruncate(fd, static_cast<off_t>(koniec)) != 0) {
            ::close(fd);
            return zle(plik);
        }
        ::close(fd);
        s.rozmiar = koniec;
        std::uint64_t seq;
        if (seqLinii(ostatniaLinia, seq)) ostatniUzyty_ = std::max(ostatniUzyty_, seq);
        // The name counts as well: an empty segment 5001 has no line to read, yet shows that
        // numbers up to 5000 were used.
        ostatniUzyty_ = std::max(ostatniUzyty_, s.pierwszy - 1);
        fdZapisu_ = ::open(plik.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fdZapisu_ < 0) return zle(plik);
    }
    if (!czytajZnaczniki(blad)) {
        zamknijWszystko();
        return Otwarcie::blad;
    }
    // The acknowledged number can be higher than anything the segments show, and a used seq must
    // not be given out again.
    ostatniUzyty_ = std::max(ostatniUzyty_, potwierdzone_);
    zapisanePotwierdzone_ = potwierdzone_;
    std::uint64_t b = 0;
    for (const Segment& s : segmenty_) b += s.rozmiar;
    bajty_ = b;
    ::unlink((katalog_ + "/stan.tmp").c_str());
    ::unlink((katalog_ + "/znaczniki.tmp").c_str());
    przewin(potwierdzone_);
    return Otwarcie::ok;
}

// O_EXCL makes an existing file an error instead of appending to it. The former descriptor is
// closed only after the new file is open, so a failure leaves the queue as it was.
bool TKolejkaMqtt::nowySegment(std::uint64_t pierwszy, std::string& blad) {
    const int fd = ::open(sciezka(pierwszy).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        blad = "błąd zapisu " + sciezka(pierwszy) + ": " + std::strerror(errno);
        return false;
    }
    if (fdZapisu_ >= 0) ::close(fdZapisu_);
    fdZapisu_ = fd;
    segmenty_.push_back({pierwszy, 0});
    katalogZmieniony_ = true;
    return true;
}

// linie gives the offset, length and seq of each line in tekst; they must lie there one after
// another, since a run is written as one block. zapisane is the number of leading lines stored,
// also on failure, so the caller knows where the rest begins.
TKolejkaMqtt::Zapis TKolejkaMqtt::dopisz(std::string_view tekst, const std::vector<Linia>& linie, std::size_t& zapisane,
                                        std::string& blad) {
    zapisane = 0;
    if (!otwarta()) {
        blad = "kolejka MQTT " + katalog_ + " nie jest otwarta";
        return Zapis::blad;
    }
    std::uint64_t razemLinii = 0;
    for (const Linia& l : linie) razemLinii += l.dlugosc;
    // Makes room for the whole batch at once, as far as acknowledged segments allow.
    zwolnij(razemLinii);
    std::size_t i = 0;
    while (i < linie.size()) {
        // The lines that fit the current segment go in one write.
        if (bajty_ + linie[i].dlugosc > limity_.maxBajtow) {
            blad = "kolejka na dysku pełna (" + std::to_string(limity_.maxBajtow) + " B w " + katalog_ + ")";
            return Zapis::pelna;
        }
        // An empty segment takes a line of any length, so one longer than the segment limit still
        // finds a place.
        if (segmenty_.empty() ||
            (segmenty_.back().rozmiar > 0 && segmenty_.back().rozmiar + linie[i].dlugosc > limity_.segment)) {
            if (!nowySegment(linie[i].seq, blad)) return Zapis::blad;
        }
        Segment& s = segmenty_.back();
        std::size_t k = i, razem = 0;
        // With a segment limit of 1000, 700 bytes used and lines of 200, one line goes in (900)
        // and the next would make 1100, so it starts a new segment. The first line is exempt from
        // the segment check, as the step above has already placed it.
        while (k < linie.size() && bajty_ + razem + linie[k].dlugosc <= limity_.maxBajtow &&
               (razem == 0 || s.rozmiar + razem + linie[k].dlugosc <= limity_.segment)) {
            razem += linie[k].dlugosc;
            ++k;
        }
        if (!zapiszWszystko(fdZapisu_, tekst.substr(linie[i].od, razem))) {
            blad = "błąd zapisu " + sciezka(s.pierwszy) + ": " + std::strerror(errno);
            // A part of the lines must not stay in front of the next one: cut it off, or at
            // least end it, so that it reads as a damaged line of its own.
            if (::ftruncate(fdZapisu_, static_cast<off_t>(s.rozmiar)) != 0) {
                struct stat st {};
                if (zapiszWszystko(fdZapisu_, "\n") && ::fstat(fdZapisu_, &st) == 0) {
                    bajty_ += static_cast<std::uint64_t>(st.st_size) - s.rozmiar;
                    s.rozmiar = static_cast<std::uint64_t>(st.st_size);
                }
            }
            return Zapis::blad;
        }
        s.rozmiar += razem;
        bajty_ += razem;
        // Segments are filled in order, so comparing with the last entry is enough to list each
        // one once for sprzatnij.
        if (doUtrwalenia_.empty() || doUtrwalenia_.back() != s.pierwszy) doUtrwalenia_.push_back(s.pierwszy);
        zapisane = k;
        ostatniUzyty_ = std::max(ostatniUzyty_, linie[k - 1].seq);
        i = k;
    }
    return Zapis::ok;
}

// Gives the next readable record after pomijajDo_ and passes over damaged lines. False means
// nothing more for now: the place is kept, and a later call finds what dopisz has added since.
bool TKolejkaMqtt::nastepny(Wpis& w) {
    if (!otwarta()) return false;
    for (;;) {
        const std::size_t nl = bufor_.find('\n', buforPoz_);
        if (nl != std::string::npos) {
            const std::string_view linia(bufor_.data() + buforPoz_, nl - buforPoz_);
            buforPoz_ = nl + 1;
            std::uint64_t seq = 0;
            // Acknowledged or sent already: only the seq is looked at.
            if (!seqLinii(linia, seq) || seq <= pomijajDo_ || !rozbierzLinie(linia, w)) continue;
            return true;
        }
        // More of this segment, or the next segment.
        std::uint64_t dostepne = 0;
        std::uint64_t nastepnySegment = 0;
        bool jest = false;
        // Finds the size of the segment being read and the one after it. czytany_ is 0 when the
        // queue was empty at the last przewin, and then the first segment is taken.
        for (const Segment& s : segmenty_) {
            if (jest) {
                nastepnySegment = s.pierwszy;
                break;
            }
            if (s.pierwszy == czytany_) {
                jest = true;
                dostepne = s.rozmiar;
            } else if (s.pierwszy > czytany_) {
                // The segment read was removed (all of it acknowledged): go on with this one.
                nastepnySegment = s.pierwszy;
                break;
            }
        }
        // The limit is the recorded size, not the end of the file, so bytes of a write that failed
        // are not taken for records.
        if (przeczytane_ < dostepne) {
            if (fdOdczytu_ < 0) {
                fdOdczytu_ = ::open(sciezka(czytany_).c_str(), O_RDONLY | O_CLOEXEC);
                if (fdOdczytu_ < 0) {
                    przeczytane_ = dostepne;  // gone: go on with the next one
                    continue;
                }
            }
            // Drops the lines already given out; an unfinished one stays in front, and the next
            // portion completes it.
            bufor_.erase(0, buforPoz_);
            buforPoz_ = 0;
            const std::size_t ile =
                static_cast<std::size_t>(std::min<std::uint64_t>(porcjaOdczytu, dostepne - przeczytane_));
            const std::size_t byl = bufor_.size();
            bufor_.resize(byl + ile);
            const ssize_t n = ::pread(fdOdczytu_, bufor_.data() + byl, ile, static_cast<off_t>(przeczytane_));
            // przeczytane_ has not moved, so the next call tries the same place again.
            if (n <= 0) {
                bufor_.resize(byl);
                return false;
            }
            bufor_.resize(byl + static_cast<std::size_t>(n));
            przeczytane_ += static_cast<std::uint64_t>(n);
            continue;
        }
        if (nastepnySegment == 0) return false;
        if (fdOdczytu_ >= 0) ::close(fdOdczytu_);
        fdOdczytu_ = -1;
        czytany_ = nastepnySegment;
        przeczytane_ = 0;
        bufor_.clear();
        buforPoz_ = 0;
    }
}

// The last segment that starts at or before seq: with segments 1, 501 and 1001, seq 700 gives 501.
// A seq before them all gives the first one, and 0 means there is none.
std::uint64_t TKolejkaMqtt::segmentDla(std::uint64_t seq) const {
    if (segmenty_.empty()) return 0;
    std::uint64_t wynik = segmenty_.front().pierwszy;
    for (const Segment& s : segmenty_) {
        if (s.pierwszy > seq) break;
        wynik = s.pierwszy;
    }
    return wynik;
}

// Sets the place from which nastepny reads: records up to pomijajDo are skipped, and later ones
// are given again even if they were read before.
void TKolejkaMqtt::przewin(std::uint64_t pomijajDo) {
    if (fdOdczytu_ >= 0) ::close(fdOdczytu_);
    fdOdczytu_ = -1;
    przeczytane_ = 0;
    bufor_.clear();
    buforPoz_ = 0;
    // The records kept after their acknowledgement are not read through again.
    czytany_ = segmentDla(pomijajDo + 1);
    pomijajDo_ = pomijajDo;
}

TKolejkaMqtt::Odczyt::~Odczyt() {
    if (fd >= 0) ::close(fd);
}

// Starts a separate reading of the records od to do_, both included. It has its own descriptor and
// buffer, so the place of nastepny does not move.
void TKolejkaMqtt::zacznijOdczyt(Odczyt& o, std::uint64_t od, std::uint64_t do_) const {
    if (o.fd >= 0) ::close(o.fd);
    o.fd = -1;
    o.od = od;
    o.do_ = do_;
    o.segment = segmentDla(od);
    o.poz = 0;
    o.bufor.clear();
    o.buforPoz = 0;
}

bool TKolejkaMqtt::czytajOdczyt(Odczyt& o, Wpis& w) const {
    while (o.segment != 0) {
        const std::size_t nl = o.bufor.find('\n', o.buforPoz);
        if (nl != std::string::npos) {
            const std::string_view linia(o.bufor.data() + o.buforPoz, nl - o.buforPoz);
            o.buforPoz = nl + 1;
            std::uint64_t seq = 0;
            if (!seqLinii(linia, seq) || seq < o.od) continue;
            // Numbers rise through the queue, so the first one past the range ends the reading;
            // segment 0 makes further calls return false at once.
            if (seq > o.do_) {
                o.segment = 0;
                break;
            }
            if (!rozbierzLinie(linia, w)) continue;
            return true;
        }
        if (o.fd < 0) {
            o.fd = ::open(sciezka(o.segment).c_str(), O_RDONLY | O_CLOEXEC);
            o.poz = 0;
        }
        // Stays -1 when the file cannot be opened, which leads to the next segment just as its end
        // does.
        ssize_t n = -1;
        if (o.fd >= 0) {
            o.bufor.erase(0, o.buforPoz);
            o.buforPoz = 0;
            const std::size_t byl = o.bufor.size();
            o.bufor.resize(byl + porcjaOdczytu);
            n = ::pread(o.fd, o.bufor.data() + byl, porcjaOdczytu, static_cast<off_t>(o.poz));
            o.bufor.resize(byl + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n > 0) {
                o.poz += static_cast<std::uint64_t>(n);
                continue;
            }
        }
        // This segment is read (or gone): the next one.
        std::uint64_t dalej = 0;
        // Searched by number and not by position, so it works even if the segment just read has
        // been removed meanwhile. With none left the reading is over.
        for (const Segment& s : segmenty_)
            if (s.pierwszy > o.segment) {
                dalej = s.pierwszy;
                break;
            }
        if (o.fd >= 0) ::close(o.fd);
        o.fd = -1;
        o.bufor.clear();
        o.buforPoz = 0;
        o.segment = dalej;
    }
    return false;
}

// The first segment ends just before the second begins: with segments 1 and 501 it may go once 500
// is acknowledged, but not at 499. The keep-sent time is not asked here, as new records need the
// space. The last segment always stays.
void TKolejkaMqtt::zwolnij(std::uint64_t potrzeba) {
    while (bajty_ + potrzeba > limity_.maxBajtow && segmenty_.size() > 1 &&
           segmenty_[1].pierwszy - 1 <= zapisanePotwierdzone_) {
        ::unlink(sciezka(segmenty_.front().pierwszy).c_str());
        bajty_ -= segmenty_.front().rozmiar;
        segmenty_.pop_front();
        katalogZmieniony_ = true;
    }
}

// The mark only moves up. If the write fails, zapisanePotwierdzone_ stays behind, and no segment
// is deleted on the strength of a number the disk does not have. The flush comes later, through
// the list of sprzatnij.
void TKolejkaMqtt::potwierdzDo(std::uint64_t seq) {
    if (seq <= potwierdzone_) return;
    potwierdzone_ = seq;
    if (znaczniki_ >= 0 && pwriteCale(znaczniki_, wierszZnacznika(kluczPotwierdzonych, seq), 0))
        zapisanePotwierdzone_ = seq;
}

// True only after the flush, so numbers up to do_ may be used from then on: a restart after a
// power loss will find them reserved.
bool TKolejkaMqtt::zarezerwuj(std::uint64_t do_, std::string& blad) {
    if (znaczniki_ < 0) {
        blad = "kolejka MQTT " + katalog_ + " nie jest otwarta";
        return false;
    }
    if (!pwriteCale(znaczniki_, wierszZnacznika(kluczRezerwacji, do_), static_cast<off_t>(dlugoscPotwierdzonych)) ||
        ::fdatasync(znaczniki_) != 0) {
        blad = bladSystemu("kolejka MQTT " + katalog_ + "/znaczniki");
        return false;
    }
    return true;
}

// Does no flushing itself but returns the paths for utrwalPliki, and forgets them; a caller that
// drops the list loses that flush.
std::vector<std::string> TKolejkaMqtt::sprzatnij() {
    std::vector<std::string> doSync;
    for (const std::uint64_t s : doUtrwalenia_) doSync.push_back(sciezka(s));
    doUtrwalenia_.clear();
    if (znaczniki_ >= 0) doSync.push_back(katalog_ + "/znaczniki");
    // Segments whose every record is acknowledged (and that acknowledgement written) and
    // whose newest record is older than the keep-sent time; the last one stays for appends.
    bool usuniete = false;
    // The modification time is that of the last append. With a keep time of 86400, a segment
    // written 10 hours ago stops the removal; with 0 age does not count.
    const std::time_t granica = std::time(nullptr) - static_cast<std::time_t>(limity_.trzymajWyslaneS);
    while (segmenty_.size() > 1 && segmenty_[1].pierwszy - 1 <= zapisanePotwierdzone_) {
        struct stat st {};
        if (limity_.trzymajWyslaneS > 0 && ::stat(sciezka(segmenty_.front().pierwszy).c_str(), &st) == 0 &&
            st.st_mtime > granica)
            break;
        ::unlink(sciezka(segmenty_.front().pierwszy).c_str());
        bajty_ -= segmenty_.front().rozmiar;
        segmenty_.pop_front();
        usuniete = true;
    }
    if (usuniete || katalogZmieniony_) doSync.push_back(katalog_);
    katalogZmieniony_ = false;
    return doSync;
}

// Works from its arguments alone and touches no state of the queue. The folder is recognised by
// its path being equal to katalog.
void TKolejkaMqtt::utrwalPliki(const std::vector<std::string>& pliki, const std::string& katalog) {
    for (const std::string& p : pliki) {
        if (p == katalog) {
            utrwalFolder(katalog);
            continue;
        }
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        // A listed segment may have been deleted since, by the same sprzatnij call for instance,
        // so a file that does not open is passed over.
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::close(fd);
    }
}

}  // namespace qd72
