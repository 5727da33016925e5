#include "mqtt/kolejka.h"

#include "files/plik.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

namespace qd72 {

namespace {

constexpr std::string_view rozszerzenie = ".kol";
constexpr std::size_t porcjaOdczytu = 64 * 1024;

std::string bladSystemu(const std::string& co) { return co + ": " + std::strerror(errno); }

bool naU64(std::string_view s, std::uint64_t& v) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The seq at the start of a queue line.
bool seqLinii(std::string_view linia, std::uint64_t& seq) {
    return naU64(linia.substr(0, linia.find('\t')), seq);
}

std::string losowyKlient() {
    std::random_device los;
    static constexpr char hex[] = "0123456789abcdef";
    std::string s = "qd72-";
    for (int i = 0; i < 16; ++i) s.push_back(hex[los() & 15u]);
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

TKolejkaMqtt::TKolejkaMqtt(std::string folder, Limity limity)
    : katalog_((folder.empty() ? std::string(".") : folder) + "/" + std::string(nazwaFolderu)), limity_(limity) {}

TKolejkaMqtt::~TKolejkaMqtt() {
    if (fdZapisu_ >= 0) ::close(fdZapisu_);
    if (fdOdczytu_ >= 0) ::close(fdOdczytu_);
    if (blokada_ >= 0) ::close(blokada_);  // releases the lock
}

std::string TKolejkaMqtt::sciezka(std::uint64_t pierwszy) const {
    return katalog_ + "/" + std::to_string(pierwszy) + std::string(rozszerzenie);
}

bool TKolejkaMqtt::otworz(std::string& blad) {
    if (::mkdir(katalog_.c_str(), 0755) != 0 && errno != EEXIST) {
        blad = bladSystemu("kolejka MQTT " + katalog_);
        return false;
    }
    blokada_ = ::open((katalog_ + "/blokada").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (blokada_ < 0) {
        blad = bladSystemu("kolejka MQTT " + katalog_);
        return false;
    }
    if (::flock(blokada_, LOCK_EX | LOCK_NB) != 0) {
        blad = "kolejka MQTT " + katalog_ + " jest używana przez inny proces";
        return false;
    }

    // The state an earlier run left.
    std::uint64_t potwierdzony = 0, ostatni = 0;
    {
        const int fd = ::open((katalog_ + "/stan").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            ::close(fd);
            std::string_view t(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            while (!t.empty()) {
                const auto nl = t.find('\n');
                const std::string_view w = t.substr(0, nl);
                t = nl == std::string_view::npos ? std::string_view{} : t.substr(nl + 1);
                const auto sp = w.find(' ');
                if (sp == std::string_view::npos) continue;
                const std::string_view k = w.substr(0, sp), v = w.substr(sp + 1);
                if (k == "potwierdzone") naU64(v, potwierdzony);
                else if (k == "ostatni") naU64(v, ostatni);
                else if (k == "klient" && !v.empty() && v.size() <= 23) klient_.assign(v);
            }
        }
    }
    if (klient_.empty()) klient_ = losowyKlient();

    // The segments, oldest first.
    DIR* d = ::opendir(katalog_.c_str());
    if (d == nullptr) {
        blad = bladSystemu("kolejka MQTT " + katalog_);
        return false;
    }
    std::vector<std::uint64_t> numery;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        std::uint64_t v;
        if (n.size() > rozszerzenie.size() && n.substr(n.size() - rozszerzenie.size()) == rozszerzenie &&
            naU64(n.substr(0, n.size() - rozszerzenie.size()), v) && v > 0)
            numery.push_back(v);
    }
    ::closedir(d);
    std::sort(numery.begin(), numery.end());
    for (const std::uint64_t n : numery) {
        struct stat st {};
        if (::stat(sciezka(n).c_str(), &st) != 0) continue;
        segmenty_.push_back({n, static_cast<std::uint64_t>(st.st_size)});
    }

    // A crash can leave the last line of the last segment cut short: cut it off, and take
    // the last seq from the line before.
    if (!segmenty_.empty()) {
        Segment& s = segmenty_.back();
        const std::string plik = sciezka(s.pierwszy);
        const int fd = ::open(plik.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            blad = bladSystemu("kolejka MQTT " + plik);
            return false;
        }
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
                    koniec = poz + i + 1;
                } else if (biezaca.size() < 32) {
                    biezaca.push_back(porcja[i]);  // the seq is all that is needed of it
                }
            }
            poz += static_cast<std::uint64_t>(n);
        }
        if (koniec != poz && ::ftruncate(fd, static_cast<off_t>(koniec)) != 0) {
            blad = bladSystemu("kolejka MQTT " + plik);
            ::close(fd);
            return false;
        }
        ::close(fd);
        s.rozmiar = koniec;
        std::uint64_t seq;
        if (seqLinii(ostatniaLinia, seq)) ostatni = std::max(ostatni, seq);
        ostatni = std::max(ostatni, s.pierwszy - 1);
        fdZapisu_ = ::open(plik.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fdZapisu_ < 0) {
            blad = bladSystemu("kolejka MQTT " + plik);
            return false;
        }
    }
    for (const Segment& s : segmenty_) bajty_ += s.rozmiar;
    ostatni_ = ostatni;
    potwierdzony_ = std::min(potwierdzony, ostatni);
    zapisanyPotwierdzony_ = potwierdzony_;
    zapisanyOstatni_ = ostatni_;
    pomijajDo_ = potwierdzony_;
    czytany_ = segmenty_.empty() ? 0 : segmenty_.front().pierwszy;
    ::unlink((katalog_ + "/stan.tmp").c_str());
    if (!zapiszStan(potwierdzony_, ostatni_)) {
        blad = bladSystemu("kolejka MQTT " + katalog_ + "/stan");
        return false;
    }
    return true;
}

bool TKolejkaMqtt::nowySegment(std::uint64_t pierwszy, std::string& blad) {
    const int fd = ::open(sciezka(pierwszy).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        blad = std::strerror(errno);
        return false;
    }
    if (fdZapisu_ >= 0) ::close(fdZapisu_);
    fdZapisu_ = fd;
    segmenty_.push_back({pierwszy, 0});
    katalogZmieniony_ = true;
    return true;
}

void TKolejkaMqtt::zdarzenie(std::string tekst) {
    // Only changes of state come here; the bound keeps a caller that nobody drains small.
    if (zdarzenia_.size() < 64) zdarzenia_.push_back(std::move(tekst));
}

void TKolejkaMqtt::odmowa(std::uint64_t seq, std::string powod) {
    if (powodOdmowy_.empty()) {
        pominietyOd_ = seq;
        zdarzenie("MQTT: rekordy od seq " + std::to_string(seq) + " nie trafiają do kolejki: " + powod +
                  " (są tylko w pliku pomiarów)");
    } else if (powod != powodOdmowy_) {
        zdarzenie("MQTT: rekordy nadal nie trafiają do kolejki: " + powod);
    }
    powodOdmowy_ = std::move(powod);
    pominietyDo_ = seq;
}

TKolejkaMqtt::Wynik TKolejkaMqtt::dopisz(const JsonRekordu& r, std::uint64_t* seqWy) {
    const std::string system = poziomTematu(r.system);
    std::lock_guard<std::mutex> l(m_);
    const std::uint64_t seq = ++ostatni_;
    if (seqWy) *seqWy = seq;
    std::string linia = std::to_string(seq);
    linia.append(1, '\t').append(system).append(1, '\t').append(jsonZSeq(seq, r.reszta)).append(1, '\n');

    if (bajty_ + linia.size() > limity_.maxBajtow) {
        odmowa(seq, "kolejka na dysku pełna (" + std::to_string(limity_.maxBajtow) + " B w " + katalog_ + ")");
        return Wynik::pelna;
    }
    std::string blad;
    if (segmenty_.empty() || (segmenty_.back().rozmiar > 0 && segmenty_.back().rozmiar + linia.size() > limity_.segment)) {
        if (!nowySegment(seq, blad)) {
            odmowa(seq, "błąd zapisu " + sciezka(seq) + ": " + blad);
            return Wynik::bladZapisu;
        }
    }
    Segment& s = segmenty_.back();
    if (!zapiszWszystko(fdZapisu_, linia)) {
        blad = std::strerror(errno);
        // A part of the line must not stay in front of the next one: cut it off, or at least
        // end it, so that it reads as a damaged line of its own.
        if (::ftruncate(fdZapisu_, static_cast<off_t>(s.rozmiar)) != 0) {
            struct stat st {};
            if (zapiszWszystko(fdZapisu_, "\n") && ::fstat(fdZapisu_, &st) == 0) {
                bajty_ += static_cast<std::uint64_t>(st.st_size) - s.rozmiar;
                s.rozmiar = static_cast<std::uint64_t>(st.st_size);
            }
        }
        odmowa(seq, "błąd zapisu " + sciezka(s.pierwszy) + ": " + blad);
        return Wynik::bladZapisu;
    }
    s.rozmiar += linia.size();
    bajty_ += linia.size();
    if (doUtrwalenia_.empty() || doUtrwalenia_.back() != s.pierwszy) doUtrwalenia_.push_back(s.pierwszy);
    if (!powodOdmowy_.empty()) {
        const std::uint64_t ile = pominietyDo_ - pominietyOd_ + 1;
        zdarzenie("MQTT: kolejka znów przyjmuje rekordy; nie opublikowano " + std::to_string(ile) + " (seq " +
                  std::to_string(pominietyOd_) + "-" + std::to_string(pominietyDo_) + ")");
        powodOdmowy_.clear();
    }
    return Wynik::wKolejce;
}

bool TKolejkaMqtt::nastepny(Wpis& w) {
    for (;;) {
        const std::size_t nl = bufor_.find('\n', buforPoz_);
        if (nl != std::string::npos) {
            const std::string_view linia(bufor_.data() + buforPoz_, nl - buforPoz_);
            buforPoz_ = nl + 1;
            const auto t1 = linia.find('\t');
            const auto t2 = t1 == std::string_view::npos ? t1 : linia.find('\t', t1 + 1);
            if (t2 == std::string_view::npos || !naU64(linia.substr(0, t1), w.seq)) continue;  // damaged
            const std::string_view json = linia.substr(t2 + 1);
            if (json.size() < 2 || json.front() != '{' || json.back() != '}') continue;
            if (w.seq <= pomijajDo_) continue;  // acknowledged before a restart
            w.system.assign(linia.substr(t1 + 1, t2 - t1 - 1));
            w.json.assign(json);
            return true;
        }
        // More of this segment, what the writer has finished, or the next segment.
        std::uint64_t dostepne = 0;
        std::uint64_t nastepnySegment = 0;
        {
            std::lock_guard<std::mutex> l(m_);
            bool jest = false;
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
        }
        if (przeczytane_ < dostepne) {
            if (fdOdczytu_ < 0) {
                fdOdczytu_ = ::open(sciezka(czytany_).c_str(), O_RDONLY | O_CLOEXEC);
                if (fdOdczytu_ < 0) {
                    przeczytane_ = dostepne;  // gone: go on with the next one
                    continue;
                }
            }
            bufor_.erase(0, buforPoz_);
            buforPoz_ = 0;
            const std::size_t ile = static_cast<std::size_t>(std::min<std::uint64_t>(porcjaOdczytu, dostepne - przeczytane_));
            const std::size_t byl = bufor_.size();
            bufor_.resize(byl + ile);
            const ssize_t n = ::pread(fdOdczytu_, bufor_.data() + byl, ile, static_cast<off_t>(przeczytane_));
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

void TKolejkaMqtt::przewin() {
    if (fdOdczytu_ >= 0) ::close(fdOdczytu_);
    fdOdczytu_ = -1;
    przeczytane_ = 0;
    bufor_.clear();
    buforPoz_ = 0;
    std::lock_guard<std::mutex> l(m_);
    czytany_ = segmenty_.empty() ? 0 : segmenty_.front().pierwszy;
    pomijajDo_ = potwierdzony_;
}

void TKolejkaMqtt::potwierdzDo(std::uint64_t seq) {
    std::lock_guard<std::mutex> l(m_);
    if (seq > potwierdzony_) potwierdzony_ = seq;
}

bool TKolejkaMqtt::zapiszStan(std::uint64_t potwierdzony, std::uint64_t ostatni) {
    const std::string tmp = katalog_ + "/stan.tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string t = "potwierdzone " + std::to_string(potwierdzony) + "\nostatni " + std::to_string(ostatni) +
                          "\nklient " + klient_ + "\n";
    const bool ok = zapiszWszystko(fd, t) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), (katalog_ + "/stan").c_str()) != 0) return false;
    utrwalFolder(katalog_);
    zapisanyPotwierdzony_ = potwierdzony;
    zapisanyOstatni_ = ostatni;
    return true;
}

void TKolejkaMqtt::utrwal() {
    std::vector<std::uint64_t> doSync;
    bool katalogZmieniony;
    std::uint64_t potwierdzony, ostatni;
    {
        std::lock_guard<std::mutex> l(m_);
        doSync.swap(doUtrwalenia_);
        katalogZmieniony = katalogZmieniony_;
        katalogZmieniony_ = false;
        potwierdzony = potwierdzony_;
        ostatni = ostatni_;
    }
    for (const std::uint64_t s : doSync) {
        const int fd = ::open(sciezka(s).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::close(fd);
    }
    if (katalogZmieniony) utrwalFolder(katalog_);
    if (potwierdzony != zapisanyPotwierdzony_ || ostatni != zapisanyOstatni_) zapiszStan(potwierdzony, ostatni);

    // Segments whose every record is acknowledged; the last one stays for appends.
    std::vector<std::uint64_t> usun;
    {
        std::lock_guard<std::mutex> l(m_);
        while (segmenty_.size() > 1 && segmenty_[1].pierwszy - 1 <= zapisanyPotwierdzony_) {
            usun.push_back(segmenty_.front().pierwszy);
            bajty_ -= segmenty_.front().rozmiar;
            segmenty_.pop_front();
        }
    }
    for (const std::uint64_t s : usun) ::unlink(sciezka(s).c_str());
    if (!usun.empty()) utrwalFolder(katalog_);
}

std::vector<std::string> TKolejkaMqtt::zdarzenia() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> z;
    z.swap(zdarzenia_);
    return z;
}

TKolejkaMqtt::Stan TKolejkaMqtt::stan() const {
    std::lock_guard<std::mutex> l(m_);
    return {ostatni_, potwierdzony_, bajty_};
}

}  // namespace qd72
