// Qt's own texts (the buttons of the boxes, the file dialogs, the edit fields' menus) in
// the operator's language, as the window's own texts are.
#pragma once

class QCoreApplication;

namespace qd72 {

// Loads Qt's Polish translations (Debian: qt6-translations-l10n). False when they are
// not installed; Qt then speaks English.
bool zaladujTlumaczeniaQt(QCoreApplication& aplikacja);

}  // namespace qd72
