// The program's one window: its controls (named as the operator's manuals name them),
// and the handlers, which read the controls, call plain code that decides, and apply
// the result. The model, the links and the recorder are the window's own; tests find
// the controls by their object names.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <functional>
#include <memory>
#include <string>

#include "app/kontrolki.h"
#include "logger/model.h"
#include "link/port_com.h"
#include "link/tcp_serwer.h"
#include "link/wymiana.h"
#include "recording/cykl.h"
#include "recording/dyspozytor.h"
#include "recording/rejestrator.h"
#include "recording/ustawienia.h"
#include "sensors/moj_sensors.h"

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

class TZakladkaWykresu;
class TPublikatorMqtt;

class TForm1 : public QMainWindow, private TOdbiorcaWymiany {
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

    // ---- what tests, benchmarks and tools look at, and how a line comes in ----
    const TQD72& model() const { return qd72; }
    const TPortCom& portSzeregowy() const { return portCom; }
    TSerwerTcp& serwerTcp() { return IdTCPServer1; }
    bool listaPlikowDoOdswiezenia() const { return odswiezListePlikow; }
    const QString& folderStartowy() const { return katalogStartowy; }
    // A received frame line, handed over as a link hands it.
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
    void IdTCPServer1Execute(const std::string& linia);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // ---- what the serial exchange tells the window ----
    void ramka(const std::string& linia) override;
    void liniaPamieci(const std::string& linia) override;
    void liniaSerwisowa(const std::string& linia) override;
    void stanPortu(const std::string& nazwaPortu, bool otwarty) override;
    void bladWysylania() override;
    void bladOdczytu() override;

    // Every box and dialog goes through these: no line is processed while one is open.
    QMessageBox::StandardButton pytaj(const QString& tekst, const QString& tytulOkna,
                                      QMessageBox::StandardButtons przyciski);
    // The error box for an error a handler does not handle itself: its own text, OK.
    void pokazBlad(const QString& tekst);
    QString dialogOtwarcia(const QString& folder, const QString& nazwa);
    QString dialogZapisu(const QString& folder, const QString& nazwa);

    void przetworzRamke();
    void przetworzLiniePamieci(const std::string& linia);
    void ustawPanel(int panel, const QString& tekst);

    // ---- own state; the dispatcher outlives the server that feeds it ----
    QString katalogStartowy;
    std::string odebranaLinia;
    bool odswiezListePlikow = false;
    TQD72 qd72;
    TRejestrator rejestrator;
    MojSensors czujniki;
    TPortCom portCom;
    TDyspozytor dyspozytor;
    TSerwerTcp IdTCPServer1;
    // Publishes the records when the working folder holds "qd72mqtt.txt".
    std::unique_ptr<TPublikatorMqtt> publikatorMqtt;
    void przygotujMqtt();
    void publikujRekord(const WynikZapisu& w, Czas czas);
    QString folderCzujnikow() const;  // katalogStartowy + "/sensors"

    // ---- controls (object names are these member names) ----
    // file browser
    QFrame* Panel7;
    QToolBar* ToolBar1;
    QToolButton* ToolButton1;
    QToolButton* ToolButton3;
    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    QSplitter* Splitter2;
    TFileListBox* FileListBox1;
    QSplitter* Splitter1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    TZakladkaWykresu* TabSheetWykres = nullptr;  // chart tab, beside the three pages
    // header strip
    QWidget* PanelNaglowka;
    QLineEdit* Edit2;
    QCheckBox* CheckBox1;
    QLineEdit* Edit1;
    TUpDown* UpDown1;
    QLineEdit* Edit4;
    TDateTimePicker* DateTimePicker1;
    QPushButton* BitBtn1;
    TStatusBar* StatusBar;
    // settings tab
    QFrame* Panel5;
    QLabel* Label3;
    QGroupBox* GroupBox2;
    QLineEdit* LabeledEdit1;
    QLabel* LabeledEdit1Label;
    QCheckBox* CheckBox6;
    QLabel* Label10;
    QLineEdit* Edit3;
    QCheckBox* CheckBox3;
    QGroupBox* GroupBox1;
    QComboBox* ComboBox1;
    QLabel* Label2;
    QPushButton* Button2;
    QPushButton* ButtonSM6;
    QCheckBox* CheckBox8;
    QGroupBox* GroupBox3;
    QCheckBox* CheckBox4;
    QCheckBox* CheckBox7;
    QLabel* Label6;
    QLineEdit* Edit5;
    TUpDown* UpDown2;
    QCheckBox* CheckBox5;
    QPushButton* Button1;
    QPushButton* Button3;
    QLineEdit* LabeledEdit2;
    QLabel* LabeledEdit2Label;
    QFrame* Panel9;
    QLabel* Panel10;
    TFileListBox* FileListBox2;
    QSplitter* Splitter5;
    QFrame* Panel11;
    QTabWidget* TabbedNotebook1;
    QTableWidget* StringGrid2;
    QTreeWidget* TreeView2;
    QSplitter* Splitter4;
    QLabel* Label7;
    // measurements tab
    QFrame* Panel1;
    QLabel* Label1;
    QLabel* Label11;
    QFrame* Panel4;
    QFrame* Panel2;
    QFrame* Panel3;
    QTableWidget* StringGrid1;
    TMemo* Memo1;
    QSplitter* Splitter3;
    QFrame* Panel6;
    QToolBar* ToolBar2;
    QToolButton* ToolButton14;
    QToolButton* ToolButton10;
    QToolButton* ToolButton12;
    TPrzyciskStanu* ToolButton17;
    QToolButton* ToolButton8;
    QToolButton* ToolButton7;
    QToolButton* ToolButton21;
    TMemo* Memo2;
    // service tab
    QFrame* Panel8;
    QComboBox* ComboBox2;
    QPushButton* Button4;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label8;
    QLabel* Label9;
    QCheckBox* CheckBox2;
    TMemo* Memo4;
    // timers
    TTimer* Timer1;
    TTimer* Timer2;

    TBalloonHint* BalloonHint1;

    void budujPrzegladarke();
    void budujNaglowek();
    void budujUstawienia();
    void budujPomiary();
    void budujSerwis();
    void budujWykres();
    void polaczZdarzenia();
    void polaczCzujniki();
    void polaczUsb();
    void polaczWifi();
    void wykonajWymiane();  // the exchange, and a close asked for meanwhile after it
    void wyslij(std::int32_t tryb, std::string polecenie);  // one command: mode, text, exchange
    void pomiar();          // one "?DAT  &" exchange
    QWidget* kontrolka(Kontrolka k) const;
    void zastosuj(const TZmianaKontrolek& z);
    void aktywujSerwerPoPoleceniu();
    int indeksSerwisu_ = -1;  // the service item chosen; -1 while a text of one's own is typed
    bool zamknijPoWymianie_ = false;

    // Start-up and shutdown steps of the links and the sensors.
    void przygotujLacza();
    void przygotujCzujniki();
    void zatrzymajLacza();

    void wczytajDrzewo();
    void wczytajUstawienia();
    void zapiszUstawienia();
    Ustawienia ustawieniaZKontrolek() const;
    void dodajDoDziennika(const QString& linia);  // Memo2, one line out per line in over the cap
    void pokazZapis(const WynikZapisu& w);        // status panel 2 after a file write
    UstawieniaZapisu ustawieniaZapisu() const;
    void odswiezListePlikowTeraz();

    bool zamkniete_ = false;
    bool odswiezenieListyZaplanowane_ = false;
};

}  // namespace qd72
