// The web page's users: a file in the working folder with one line per user,
//   user:pbkdf2-sha256:ITERATIONS:SALT:KEY          (salt and key in base64)
// readable by its owner only. The password itself is never stored.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace qd72 {

inline constexpr const char* plikHaselWww = "qd72www-hasla.txt";
// PBKDF2-SHA256 rounds of a new entry; an entry keeps the count it was written with.
inline constexpr int iteracjeHasla = 310000;

struct WpisHasla {
    QString uzytkownik;
    int iteracje = 0;
    QByteArray sol;
    QByteArray klucz;
};

// A new entry with a random salt of 16 bytes.
WpisHasla nowyWpisHasla(const QString& uzytkownik, const QByteArray& haslo, int iteracje = iteracjeHasla);
// Whether haslo is the entry's password (compared in constant time).
bool hasloPasuje(const WpisHasla& wpis, const QByteArray& haslo);

// A user name may not be empty, longer than 64 characters, or hold ':' or a control character.
std::optional<QString> zlaNazwaUzytkownika(const QString& uzytkownik);

struct PlikHasel {
    std::vector<WpisHasla> wpisy;
    const WpisHasla* znajdz(const QString& uzytkownik) const;
};

// The file's entries. nullopt with *blad set when it cannot be read, holds a bad line, or
// anyone but its owner may read or write it.
std::optional<PlikHasel> czytajPlikHasel(const QString& sciezka, QString* blad);

// Adds the user or replaces their entry, keeping the other lines; the file is replaced
// whole and left readable by its owner only.
std::optional<QString> zapiszHaslo(const QString& sciezka, const QString& uzytkownik, const QByteArray& haslo,
                                   int iteracje = iteracjeHasla);

}  // namespace qd72
