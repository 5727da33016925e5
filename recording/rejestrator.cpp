#include "rejestrator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace qd72 {

namespace {
// A relative name lies in the measurement folder, or in the process's folder when that is gone.
QString wFolderze(const QString& folder, const QString& plik) {
    if (QFileInfo(plik).isAbsolute()) return plik;
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return QDir(folder).filePath(plik);
    return plik;
}
}  // namespace

QString sciezkaPliku(const QString& folder, const QString& nazwa) {
    QString plik = nazwa;
    if (!plik.contains(QLatin1String(".avd"))) plik += QLatin1String(".avd");
    return wFolderze(folder, plik);
}

QString sciezkaPamieci(const QString& folder, const QString& nazwa) {
    QString baza = nazwa;
    if (baza.endsWith(QLatin1String(".avd"))) baza.chop(4);
    return wFolderze(folder, baza + QLatin1String("_pamiec.txt"));
}

Dopisanie dopiszLinie(const QString& sciezka, std::string_view linia, QString* blad) {
    const QByteArray nazwa = QFile::encodeName(sciezka);
    auto zglos = [&](Dopisanie d) {
        if (blad) *blad = QString::fromLocal8Bit(std::strerror(errno));
        return d;
    };
    if (nazwa.isEmpty()) {
        errno = ENOENT;
        return zglos(Dopisanie::bladOtwarcia);
    }
    // The file list's mask left in the name field is no file name, wherever it would be legal.
    const QString nazwaPliku = QFileInfo(sciezka).fileName();
    if (nazwaPliku.contains(QLatin1Char('*')) || nazwaPliku.contains(QLatin1Char('?'))) {
        errno = EINVAL;
        return zglos(Dopisanie::bladOtwarcia);
    }
    const int fd = ::open(nazwa.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return zglos(Dopisanie::bladOtwarcia);
    // One write of the whole record keeps concurrent appenders from interleaving it.
    std::string rekord;
    rekord.reserve(linia.size() + 2);
    rekord.append(linia).append("\r\n");
    const char* p = rekord.data();
    std::size_t zostalo = rekord.size();
    while (zostalo > 0) {
        const ssize_t n = ::write(fd, p, zostalo);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            errno = e == 0 ? ENOSPC : e;
            return zglos(Dopisanie::bladZapisu);
        }
        p += n;
        zostalo -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return zglos(Dopisanie::bladZapisu);
    return Dopisanie::ok;
}

std::string_view dataCzas(Czas t) {
    static thread_local std::time_t ostatnia = -1;
    static thread_local char bufor[32];
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    if (s != ostatnia) {
        std::tm tm{};
        localtime_r(&s, &tm);
        std::strftime(bufor, sizeof bufor, "%Y-%m-%d %H:%M:%S", &tm);
        ostatnia = s;
    }
    return bufor;
}

WynikZapisu TRejestrator::przetworz(TQD72& model, std::string_view linia, const UstawieniaZapisu& u, Czas teraz) {
    WynikZapisu w;
    model.parsujRamke(linia, true, teraz);

    w.linia.reserve(model.nazwaSystemu.size() + 20 + model.ostatniWynik.size());
    w.linia.append(model.nazwaSystemu).append(1, ' ').append(dataCzas(teraz)).append(model.ostatniWynik);

    licznikZapisu += 1;
    if (licznikZapisu >= u.co) {
        w.takt = true;
        licznikZapisu = 0;
        if (u.doPliku) {
            w.plik = dopiszLinie(sciezkaPliku(u.folder, u.nazwa), w.linia, &w.bladOpis);
        }
    }
    w.doDziennika = w.takt || u.wszystkie;
    return w;
}

}  // namespace qd72
