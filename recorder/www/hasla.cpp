/*
 * Keeps the web page's logins in a text file: derives PBKDF2-SHA256 keys, parses and writes the
 * lines, and compares a password with an entry. Reading goes from czytajPlikHasel through
 * czytajLinie to a PlikHasel, in which znajdz looks up the entry for hasloPasuje. Writing goes
 * from zapiszHaslo through nowyWpisHasla and linia to a whole new file. Both directions share
 * zlaNazwaUzytkownika, so a name that could break the colon-separated line is neither written nor
 * accepted.
 */
#include "www/hasla.h"

#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "files/plik.h"

namespace qd72 {

namespace {

QByteArray wyprowadz(const QByteArray& haslo, const QByteArray& sol, int iteracje) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, haslo, sol, iteracje, 32);
}

QByteArray linia(const WpisHasla& w) {
    return w.uzytkownik.toUtf8() + ":pbkdf2-sha256:" + QByteArray::number(w.iteracje) + ':' + w.sol.toBase64() + ':' +
           w.klucz.toBase64() + '\n';
}

// Exactly five fields are needed; a colon inside the name would make a sixth, which is why names
// may not hold one. An unknown scheme in the second field makes the line bad rather than skipped.
std::optional<WpisHasla> czytajLinie(const QByteArray& l) {
    const QList<QByteArray> pola = l.split(':');
    if (pola.size() != 5 || pola[1] != "pbkdf2-sha256") return std::nullopt;
    WpisHasla w;
    w.uzytkownik = QString::fromUtf8(pola[0]);
    bool ok = false;
    w.iteracje = pola[2].toInt(&ok);
    const auto sol = QByteArray::fromBase64Encoding(pola[3], QByteArray::AbortOnBase64DecodingErrors);
    const auto klucz = QByteArray::fromBase64Encoding(pola[4], QByteArray::AbortOnBase64DecodingErrors);
    // The key must be the 32 bytes wyprowadz makes, or hasloPasuje could never match it.
    // zlaNazwaUzytkownika returns the reason, so a value there means the name is refused.
    if (!ok || w.iteracje < 1 || !sol || !klucz || sol.decoded.size() < 8 || klucz.decoded.size() != 32 || zlaNazwaUzytkownika(w.uzytkownik))
        return std::nullopt;
    w.sol = sol.decoded;
    w.klucz = klucz.decoded;
    return w;
}

}  // namespace

WpisHasla nowyWpisHasla(const QString& uzytkownik, const QByteArray& haslo, int iteracje) {
    WpisHasla w;
    w.uzytkownik = uzytkownik;
    w.iteracje = iteracje;
    w.sol.resize(16);
    // Four 32-bit words fill the 16 bytes exactly; change the count together with the resize
    // above.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(w.sol.data()), 4);
    w.klucz = wyprowadz(haslo, w.sol, iteracje);
    return w;
}

bool hasloPasuje(const WpisHasla& wpis, const QByteArray& haslo) {
    const QByteArray k = wyprowadz(haslo, wpis.sol, wpis.iteracje);
    if (k.size() != wpis.klucz.size()) return false;
    unsigned char roznica = 0;
    // Differences are gathered over the whole key with no early exit, so the time taken does not
    // tell how many leading bytes matched.
    for (qsizetype i = 0; i < k.size(); ++i) roznica |= static_cast<unsigned char>(k[i] ^ wpis.klucz[i]);
    return roznica == 0;
}

std::optional<QString> zlaNazwaUzytkownika(const QString& u) {
    if (u.isEmpty() || u.size() > 64) return QStringLiteral("nazwa użytkownika ma od 1 do 64 znaków");
    for (const QChar c : u)
        if (c == u':' || c.category() == QChar::Other_Control || c.isSpace())
            return QStringLiteral("nazwa użytkownika nie może zawierać ':', odstępów ani znaków sterujących");
    return std::nullopt;
}

const WpisHasla* PlikHasel::znajdz(const QString& uzytkownik) const {
    for (const WpisHasla& w : wpisy)
        if (w.uzytkownik == uzytkownik) return &w;
    return nullptr;
}

std::optional<PlikHasel> czytajPlikHasel(const QString& sciezka, QString* blad) {
    const auto zle = [&](const QString& powod) -> std::optional<PlikHasel> {
        if (blad) *blad = sciezka + QStringLiteral(": ") + powod;
        return std::nullopt;
    };
    const QByteArray s = sciezka.toLocal8Bit();
    struct stat st {};
    if (::stat(s.constData(), &st) != 0) return zle(QString::fromLocal8Bit(std::strerror(errno)));
    // Any right for group or others refuses the file: 0640 & 077 leaves 040, while 0600 leaves 0.
    if ((st.st_mode & 077) != 0)
        return zle(QStringLiteral("dostępny nie tylko dla właściciela (prawa %1); popraw: chmod 600 %2")
                       .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'))
                       .arg(sciezka));
    BladPliku b;
    const auto tresc = czytajPlik(s.toStdString(), 1 << 16, &b);
    if (!tresc) return zle(QString::fromStdString(b.opis()));
    PlikHasel p;
    int nr = 0;
    for (const std::string_view w : wiersze(*tresc)) {
        // Blank and comment lines count too, so the number in the message is the one an editor
        // shows.
        ++nr;
        if (w.empty() || w.front() == '#') continue;
        auto wpis = czytajLinie(QByteArray(w.data(), static_cast<qsizetype>(w.size())));
        // One bad line refuses the whole file, not just that user.
        if (!wpis) return zle(QStringLiteral("wiersz %1 nie jest wpisem użytkownika").arg(nr));
        p.wpisy.push_back(std::move(*wpis));
    }
    return p;
}

std::optional<QString> zapiszHaslo(const QString& sciezka, const QString& uzytkownik, const QByteArray& haslo,
                                   int iteracje) {
    if (auto b = zlaNazwaUzytkownika(uzytkownik)) return b;
    if (haslo.isEmpty()) return QStringLiteral("puste hasło");
    const QByteArray s = sciezka.toLocal8Bit();
    QByteArray tresc;
    struct stat st {};
    if (::stat(s.constData(), &st) == 0) {
        BladPliku b;
        const auto stara = czytajPlik(s.toStdString(), 1 << 16, &b);
        if (!stara) return sciezka + QStringLiteral(": ") + QString::fromStdString(b.opis());
        // The other users' lines as they are.
        for (const std::string_view w : wiersze(*stara)) {
            const QByteArray l(w.data(), static_cast<qsizetype>(w.size()));
            // The colon belongs to the prefix: a new password for jan drops "jan:..." but keeps
            // "janek:...".
            if (l.startsWith(uzytkownik.toUtf8() + ':')) continue;
            tresc += l + '\n';
        }
    }
    tresc += linia(nowyWpisHasla(uzytkownik, haslo, iteracje));
    // The new file is its owner's alone from its first byte.
    const mode_t maska = ::umask(077);
    // The result is kept and looked at only after the process's old mask is back, so a failed
    // write restores it too.
    const auto b = zastapPlik(s.toStdString(), std::string_view(tresc.constData(), static_cast<std::size_t>(tresc.size())));
    ::umask(maska);
    if (b) return sciezka + QStringLiteral(": ") + QString::fromStdString(b->opis());
    if (::chmod(s.constData(), 0600) != 0) return sciezka + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

}  // namespace qd72
