// The program's one window: its controls (named as the operator's manuals name them),
// and the handlers, which read the controls, call plain code that decides, and apply
// the result. The model, the links and the recorder are the window's own; tests find
// the controls by their object names.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <functional>
#include <memory>
#include <string>

#include "app/kontrolki.h"
#include "core/rdzen.h"
#include "recording/cykl.h"
#include "recording/ustawienia.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;

namespace qd72 {

class TKalibracjaCzujnikow;
class TZakladkaWykresu;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString tytul = QStringLiteral("Zorvik QD72WIFI03.4");
    static inline const QString maskaPlikow = QStringLiteral("*.dan;*.txt;*.avd");

    // The start-up folder is the process's working folder unless one is given (tests).
    explicit TForm1(const QString& katalog = QString());
    ~TForm1() override;

    // ---- seams: message boxes and file dialogs (tests answer them) ----
    using OknoKomunikatu = std::function<QMessageBox::StandardButton(
        const QString& tekst, const QString& tytul, QMessageBox::StandardButtons przyciski)>;
    OknoKomunikatu komunikat;
    using OknoPliku = std::function<QString(const QString& folder, const QString& nazwa)>;
    OknoPliku wybierzDoOtwarcia;
    OknoPliku wybierzDoZapisu;

    // ---- start-up and shutdown ----
    void FormCreate();
    void FormClose();
    // The close of the program, by the close box, "Zamknij." or a stop signal, also with a
    // box open or an exchange running: nothing more comes in, every open box and dialog is
    // answered with its cancel answer, the settings are written, and zakonczProgram is
    // called. After a stop signal nothing is asked: a failure goes to stderr, exit code 1.
    void zakoncz(bool naSygnal);
    bool zamkniete() const { return zamkniete_; }
    int kodWyjscia() const { return kodWyjscia_; }
    // Ends every event loop of the program (the process entry sets it; a test need not).
    std::function<void(int kod)> zakonczProgram;

    // ---- what tests, benchmarks and tools look at, and how a line comes in ----
    TRdzen& rdzen() { return rdzen_; }
    const TQD72& model() const { return rdzen_.model(); }
    const TPortCom& portSzeregowy() const { return rdzen_.portCom(); }
    TSerwerTcp& serwerTcp() { return rdzen_.serwer(); }
    bool listaPlikowDoOdswiezenia() const { return odswiezListePlikow; }
    const QString& folderStartowy() const { return katalogStartowy; }
    // A received frame line, handed over as the serial link hands it.
    void odbierzLinie(const std::string& linia);

    // ---- handlers, named after their control and event ----
    void ToolButton1Click();
    void ToolButton3Click();
    void DirectoryListBox1Change();
    void FileListBox1DblClick();
    void Edit2Change();
    void CheckBox1Click();
    void ToolButton14Click();
    void Button3Click();
    void Timer1Timer();
    void FileListBox2Click();
    void pokazCzujnik(const QString& wpis);
    void ToolButton21Click();
    void CheckBox7Click();
    // Calibration of single channels: its own tool button, or a double click on a value cell
    // (that cell's channel chosen).
    void ToolButtonKalibracjaClick();
    void StringGrid1DblClick(int wiersz, int kolumna);
    TKalibracjaCzujnikow* oknoKalibracji();
    // USB link, commands, measurement cycle
    void ComboBox1Change();
    void Button1Click();
    void Button2Click();
    void CheckBox8Click();
    void ButtonSM6Click();
    void Button4Click();
    void ComboBox2Change();
    void ToolButton12Click();
    void ToolButton17Click();
    void ToolButton10Click();
    void Timer2Timer();
    void ToolButton8Click();
    void ToolButton7Click();
    // WiFi link
    void LabeledEdit1Change();
    void IdTCPServer1AfterBind();
    void IdTCPServer1Connect();
    void IdTCPServer1Execute(const ZdarzenieRekordu& z);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // ---- what the core tells the window ----
    void przetworzRamke(const ZdarzenieRekordu& z);  // every processed frame
    void zapamietajKomorkiSiatki(const WynikZapisu& w);  // each value cell's logger, time and level
    void przetworzLiniePamieci(const WynikZapisu& w, const std::string& linia);
    void liniaSerwisowa(const std::string& linia);
    void stanPortu(const std::string& nazwaPortu, bool otwarty);
    void bladWysylania();
    void bladOdczytu();
    void polaczRdzen();

    // Every box and dialog goes through these. None holds a line: lines are processed as
    // they come, in the box's event loop too.
    QMessageBox::StandardButton pytaj(const QString& tekst, const QString& tytulOkna,
                                      QMessageBox::StandardButtons przyciski);
    // The error box for an error a handler does not handle itself: its own text, OK.
    void pokazBlad(const QString& tekst);
    void pokazKomunikaty();  // the sensor files' boxes, once no line is held
    QString dialogOtwarcia(const QString& folder, const QString& nazwa);
    QString dialogZapisu(const QString& folder, const QString& nazwa);

    void ustawPanel(int panel, const QString& tekst);

    // ---- own state ----
    QString katalogStartowy;
    std::string odebranaLinia;
    bool odswiezListePlikow = false;
    TRdzen rdzen_;
    // Publishes the records when the working folder holds "qd72mqtt.txt".
    void przygotujMqtt();
    void wczytajAlarmy();  // alarmy.txt: the rules, its bad lines on the chart tab

    // ---- controls (object names are these member names) ----
    // file browser
    QFrame* Panel7 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    TDriveComboBox* DriveComboBox1 = nullptr;
    TDirectoryListBox* DirectoryListBox1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    TFileListBox* FileListBox1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    TZakladkaWykresu* TabSheetWykres = nullptr;  // chart tab, beside the three pages
    // header strip
    QWidget* PanelNaglowka = nullptr;
    QLineEdit* Edit2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    TUpDown* UpDown1 = nullptr;
    QLineEdit* Edit4 = nullptr;
    TDateTimePicker* DateTimePicker1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    TStatusBar* StatusBar = nullptr;
    // settings tab
    QFrame* Panel5 = nullptr;
    QLabel* Label3 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    QCheckBox* CheckBox6 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* ButtonSM6 = nullptr;
    QCheckBox* CheckBox8 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Edit5 = nullptr;
    TUpDown* UpDown2 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button3 = nullptr;
    QLineEdit* LabeledEdit2 = nullptr;
    QLabel* LabeledEdit2Label = nullptr;
    QFrame* Panel9 = nullptr;
    QLabel* Panel10 = nullptr;
    TFileListBox* FileListBox2 = nullptr;
    QSplitter* Splitter5 = nullptr;
    QFrame* Panel11 = nullptr;
    QTabWidget* TabbedNotebook1 = nullptr;
    QTableWidget* StringGrid2 = nullptr;
    QTreeWidget* TreeView2 = nullptr;
    QSplitter* Splitter4 = nullptr;
    QLabel* Label7 = nullptr;
    // measurements tab
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label11 = nullptr;
    QFrame* Panel4 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    TMemo* Memo1 = nullptr;
    QSplitter* Splitter3 = nullptr;
    QFrame* Panel6 = nullptr;
    QToolBar* ToolBar2 = nullptr;
    QToolButton* ToolButton14 = nullptr;
    QToolButton* ToolButton10 = nullptr;
    QToolButton* ToolButton12 = nullptr;
    TPrzyciskStanu* ToolButton17 = nullptr;
    QToolButton* ToolButton8 = nullptr;
    QToolButton* ToolButton7 = nullptr;
    QToolButton* ToolButton21 = nullptr;
    QToolButton* ToolButtonKalibracja = nullptr;
    TMemo* Memo2 = nullptr;
    TKalibracjaCzujnikow* Kalibracja = nullptr;  // made at its first opening
    // service tab
    QFrame* Panel8 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QPushButton* Button4 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    TMemo* Memo4 = nullptr;
    // timers
    TTimer* Timer1 = nullptr;
    TTimer* Timer2 = nullptr;

    TBalloonHint* BalloonHint1 = nullptr;

    void budujPrzegladarke();
    void budujNaglowek();
    void budujUstawienia();
    void budujPomiary();
    void budujSerwis();
    void budujWykres();
    void polaczZdarzenia();
    void polaczCzujniki();
    // Why the calibration dialog may not save now (the zeroing's lock, WiFi); empty when it may.
    QString blokadaKalibracji() const;
    void polaczUsb();
    void polaczWifi();
    void wyslij(std::int32_t tryb, std::string polecenie);  // one command: mode, text, exchange
    void pomiar();          // one "?DAT  &" exchange
    QWidget* kontrolka(Kontrolka k) const;
    void zastosuj(const TZmianaKontrolek& z);
    void pokazOkresUsb();   // the USB cycle's period, for the health of a logger on USB
    void aktywujSerwerPoPoleceniu();
    int indeksSerwisu_ = -1;  // the service item chosen; -1 while a text of one's own is typed

    // Start-up and shutdown steps of the links and the sensors.
    void przygotujLacza();
    void przygotujCzujniki();
    void zatrzymajLacza();

    void wczytajDrzewo();
    void wczytajUstawienia();
    void zapiszUstawienia();
    void bladZamkniecia(const QString& tekst);
    Ustawienia ustawieniaZKontrolek() const;
    void dodajDoDziennika(const QString& linia);  // Memo2, one line out per line in over the cap
    void pokazZapis(const WynikZapisu& w);        // status panel 2 after a file write
    // The recording settings from the controls, handed to the core whenever one changes.
    UstawieniaZapisu ustawieniaZapisu() const;
    void zmienionoZapis();
    void ustawFolderPomiarow(const QString& folder);  // Label3, and the core
    void odswiezListePlikowTeraz();

    bool zamkniete_ = false;
    bool naSygnal_ = false;
    int kodWyjscia_ = 0;
    bool wczytywanieUstawien_ = false;
    bool odswiezenieListyZaplanowane_ = false;
    bool alarmyZaplanowane_ = false;  // the chart tab's alarm list is to be rebuilt
    // What the last frames left for a person to see: the grid (shown at the log's pace),
    // the second in Label1, the text of a good write.
    void pokazSiatke();
    void dopasujSiatke();  // the columns as wide as their texts, the grid and Panel2 with them
    StanSiatki siatka_;
    bool siatkaZaplanowana_ = false;
    QElapsedTimer siatkaPokazana_;
    std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds> sekundaLabel1_{};
    QString zapisanoNazwa_;
    QString zapisanoTekst_;
    // The alarm level of each value cell, kept with the frame and shown with the grid.
    std::array<PoziomAlarmu, 12> poziomySiatki_{};
    bool poziomySiatkiZmienione_ = false;
    // Which logger's frame set each value cell, and when (the cell's tooltip).
    struct ZrodloKomorki {
        std::string system;
        Czas czas{};
    };
    std::array<ZrodloKomorki, 12> zrodlaSiatki_{};
};

}  // namespace qd72
