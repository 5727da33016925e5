#include "app/kodowanie_ekranu.h"

#include "files/kodowanie.h"

namespace qd72 {

QString zCp1250(std::string_view bajty) {
    if (tylkoAscii(bajty)) return QString::fromLatin1(bajty.data(), static_cast<qsizetype>(bajty.size()));
    const std::string utf8 = cp1250NaUtf8(bajty);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string naCp1250(const QString& tekst) {
    const QByteArray utf8 = tekst.toUtf8();
    return utf8NaCp1250(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace qd72
