/*
 * Makes the translator a child of the application, so it lives as long as the application does,
 * and installs it only when the texts have loaded.
 */
#include "core/tlumaczenia.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qd72 {

bool zaladujTlumaczeniaQt(QCoreApplication& aplikacja) {
    auto* t = new QTranslator(&aplikacja);
    if (!t->load(QLocale(QLocale::Polish), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    return QCoreApplication::installTranslator(t);
}

}  // namespace qd72
