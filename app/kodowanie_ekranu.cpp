/*
 * Passes text between Windows-1250 bytes and QString by way of UTF-8, leaving the character tables
 * to files/kodowanie. The visible form rewrites control bytes as ASCII escapes and then takes the
 * plain form's path.
 */
#include "app/kodowanie_ekranu.h"

#include "files/kodowanie.h"

#include <algorithm>

namespace qd72 {

QString zCp1250(std::string_view bajty) {
    // ASCII bytes mean the same in Latin-1, so no UTF-8 copy is needed.
    if (tylkoAscii(bajty)) return QString::fromLatin1(bajty.data(), static_cast<qsizetype>(bajty.size()));
    const std::string utf8 = cp1250NaUtf8(bajty);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString zCp1250Widoczny(std::string_view bajty) {
    const auto sterujacy = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::none_of(bajty.begin(), bajty.end(), sterujacy)) return zCp1250(bajty);
    std::string w;
    w.reserve(bajty.size() + 16);
    for (const char c : bajty) {
        if (!sterujacy(c)) {
            w += c;
        } else if (c == '\t') {
            w += "\\t";
        } else if (c == '\n') {
            w += "\\n";
        } else if (c == '\r') {
            w += "\\r";
        } else {
            static constexpr char cyfry[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(c);
            // High nibble first: 0x1B becomes "\x1B". A backslash in the input is not doubled, so
            // the result is for reading, not decoding.
            w += "\\x";
            w += cyfry[b >> 4];
            w += cyfry[b & 15];
        }
    }
    return zCp1250(w);
}

std::string naCp1250(const QString& tekst) {
    const QByteArray utf8 = tekst.toUtf8();
    return utf8NaCp1250(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace qd72
