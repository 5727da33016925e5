// The sensors list, the sensor viewer, binding at start-up and zeroing.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include "app/Unit32.h"
#include "app/kalibracja_okno.h"
#include "app/kodowanie_ekranu.h"
#include "sensors/lista.h"
#include "sensors/podglad.h"
#include "sensors/zerowanie.h"

namespace qd72 {

namespace {
std::string sciezkaUtf8(const QString& s) { return s.toStdString(); }
}  // namespace

void TForm1::polaczCzujniki() {
    FileListBox2->setLister([](const QString& folder) {
        QStringList nazwy;
        for (const std::string& n : listaCzujnikow(sciezkaUtf8(folder))) nazwy.append(QString::fromStdString(n));
        return nazwy;
    });
    connect(FileListBox2, &QListWidget::itemClicked, this, &TForm1::FileListBox2Click);
    // Choosing an entry with the keyboard shows it as a click does; a refill of the
    // list (nothing chosen) shows nothing.
    connect(FileListBox2, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* biezacy) {
        if (biezacy != nullptr && !FileListBox2->signalsBlocked()) FileListBox2Click();
    });
    connect(ToolButton21, &QToolButton::clicked, this, &TForm1::ToolButton21Click);
    connect(CheckBox7, &QCheckBox::clicked, this, &TForm1::CheckBox7Click);
    connect(ToolButtonKalibracja, &QToolButton::clicked, this, &TForm1::ToolButtonKalibracjaClick);
    connect(StringGrid1, &QTableWidget::cellDoubleClicked, this, &TForm1::StringGrid1DblClick);
}

void TForm1::przygotujCzujniki() {
    // 12. Without a sensors folder the list stays empty: the other files of the
    //     start-up folder are no sensor definitions.
    const QString folder = rdzen_.folderCzujnikow();
    if (QFileInfo(folder).isDir()) FileListBox2->setDirectory(folder);
    // 13. Binding, entry by entry in list order.
    std::vector<std::string> wpisy;
    for (const QString& n : FileListBox2->nazwy()) wpisy.push_back(n.toStdString());
    rdzen_.przypiszCzujniki(wpisy);
}

void TForm1::FileListBox2Click() {
    QListWidgetItem* it = FileListBox2->currentItem();
    if (it == nullptr) return;
    Label7->setText(it->text());
    pokazCzujnik(it->text());
    TabbedNotebook1->setCurrentWidget(StringGrid2);
}

void TForm1::pokazCzujnik(const QString& wpis) {
    const PodgladCzujnika p = podgladCzujnika(sciezkaUtf8(FileListBox2->Directory()), wpis.toStdString());
    if (!p.istnieje) return;
    // Shown in the file's own encoding: nothing the code page lacks is lost on the way.
    const auto tekst = [utf8 = p.kodowanie == KodowanieCzujnika::utf8](const std::string& s) {
        return utf8 ? QString::fromStdString(s) : zCp1250(s);
    };
    QStringList linie;
    linie.reserve(static_cast<qsizetype>(p.wiersze.size()));
    for (const std::string& w : p.wiersze) linie.append(tekst(w));
    Memo4->ustawLinie(linie);
    StringGrid2->setRowCount(static_cast<int>(p.siatka.size()));
    for (std::size_t r = 0; r < p.siatka.size(); ++r)
        for (int c = 0; c < 3; ++c)
            StringGrid2->setItem(static_cast<int>(r), c, new QTableWidgetItem(tekst(p.siatka[r][static_cast<std::size_t>(c)])));
}

void TForm1::ToolButton21Click() {
    if (pytaj(QStringLiteral("Uwaga opcja KASUJE bieżące ustawienia!!"), QStringLiteral("Ostrzeżenie !"),
              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) != QMessageBox::Yes)
        return;
    // The core holds the frames from taking the readings to writing the files; a file that
    // could not be written is told once they flow again.
    const WynikZerowania w = rdzen_.zeruj();
    // A zero that no file keeps must not pass for a stored one.
    const std::string tylkoWPamieci = tekstZerTylkoWPamieci(w);
    if (!tylkoWPamieci.empty()) ustawPanel(2, QString::fromStdString(tylkoWPamieci));
    pokazKomunikaty();
    if (Kalibracja && Kalibracja->isVisible()) Kalibracja->wczytaj();
}

void TForm1::CheckBox7Click() {
    ToolButton21->setEnabled(!CheckBox7->isChecked());
    if (Kalibracja) Kalibracja->ustawBlokade();
}

QString TForm1::blokadaKalibracji() const {
    // The lock blocks it even where the switch back to USB re-enabled the zeroing button.
    if (CheckBox7->isChecked()) return QStringLiteral("zaznaczone „Blokuj zerowanie czujników.” na karcie Ustawienia");
    if (!ToolButton21->isEnabled()) return QStringLiteral("logger nadaje przez WiFi (jak przy „Ustaw zero czujników.”)");
    return {};
}

TKalibracjaCzujnikow* TForm1::oknoKalibracji() {
    if (Kalibracja == nullptr) {
        TKalibracjaCzujnikow::Okno o;
        o.pytaj = [this](const QString& tekst, const QString& tytulOkna, QMessageBox::StandardButtons przyciski) {
            return pytaj(tekst, tytulOkna, przyciski);
        };
        o.blokada = [this] { return blokadaKalibracji(); };
        o.uzytkownik = [this] { return LabeledEdit2->text(); };
        o.status = [this](const QString& t) { ustawPanel(2, t); };
        o.komunikaty = [this] { pokazKomunikaty(); };
        Kalibracja = new TKalibracjaCzujnikow(rdzen_, std::move(o), this);
    }
    return Kalibracja;
}

void TForm1::ToolButtonKalibracjaClick() { oknoKalibracji()->pokaz(); }

void TForm1::StringGrid1DblClick(int wiersz, int kolumna) {
    if (wiersz < 1 || kolumna < 0 || kolumna >= 6) {
        oknoKalibracji()->pokaz();
        return;
    }
    // The cell's channel in the set of the logger whose frame set its value.
    const auto n = static_cast<std::size_t>((wiersz - 1) * 6 + kolumna);
    const std::string etykieta = "L" + std::to_string(n + 1);
    const TQD72& m = rdzen_.model();
    std::string system = zrodlaSiatki_[n].system;
    if (m.kanalyWlasneSystemu(system) == nullptr) system.clear();
    const TabelaKanalow* t = tabelaZestawu(m, system);
    for (std::size_t i = 0; t != nullptr && i < t->size(); ++i) {
        if ((*t)[i].etykieta != etykieta || (*t)[i].plikCzujnika.empty()) continue;
        const KanalZestawu k{system, i};
        oknoKalibracji()->pokaz(&k);
        return;
    }
    oknoKalibracji()->pokaz();
}

}  // namespace qd72
