// The core's side of calibrating single channels: the files read and written, the tables
// changed, while the frames wait.
#include <QDir>

#include "core/rdzen.h"

namespace qd72 {

std::filesystem::path TRdzen::dziennikZerowania() const {
    return QDir(katalogStartowy_).filePath(QString::fromLatin1(plikDziennikaZerowania)).toStdString();
}

ObrazCzujnikow TRdzen::obrazCzujnikow(const std::set<std::string>* tylko) const {
    return qd72::obrazCzujnikow(model_, folderCzujnikow().toStdString(), tylko);
}

WynikKalibracji TRdzen::kalibruj(const ObrazCzujnikow& baza, const std::vector<ZmianaKalibracji>& zmiany,
                                 const std::string& uzytkownik) {
    const auto z = wstrzymaj();
    return kalibrujCzujniki(model_, baza, zmiany, czujniki_, dziennikZerowania(), uzytkownik);
}

WynikKalibracji TRdzen::zerujWybrane(const ObrazCzujnikow& baza, const std::vector<KanalZestawu>& kanaly,
                                     const std::string& uzytkownik) {
    // No frame may change the readings between taking them and writing them.
    const auto z = wstrzymaj();
    std::vector<std::string> pominiete;
    const std::vector<ZmianaKalibracji> zmiany = zmianyZerowania(model_, kanaly, pominiete);
    WynikKalibracji w = kalibrujCzujniki(model_, baza, zmiany, czujniki_, dziennikZerowania(), uzytkownik);
    w.pominiete = std::move(pominiete);
    return w;
}

}  // namespace qd72
