// The acquisition core: one object that both programs (the window and qd72rec) view.
//
// It owns the logger model, the sensors, the line dispatcher, the recording pipeline,
// both links (the serial port with its command exchange, the TCP server), the USB
// measurement cycle, the health of every logger and the MQTT publisher. A line goes
//   link (stamped when read) -> dispatcher -> pipeline (parse, record, file) -> events
// and every view (window controls, chart, log of qd72rec, MQTT) takes what it needs from
// the events. The core knows nothing of windows: a view that shows a box does so in its
// own handler; the core never waits for a person.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chart/csv.h"
#include "chart/zdrowie.h"
#include "link/port_com.h"
#include "link/tcp_serwer.h"
#include "link/wymiana.h"
#include "logger/model.h"
#include "mqtt/opcje_mqtt.h"
#include "recording/alarmy.h"
#include "recording/dyspozytor.h"
#include "recording/rejestrator.h"
#include "sensors/kalibracja.h"
#include "sensors/moj_sensors.h"
#include "sensors/zerowanie.h"

namespace qd72 {

class TPublikatorMqtt;

// The zeroing log of the working folder: one line per zero changed, before the files change.
inline constexpr const char* plikDziennikaZerowania = "qd72zerowanie.txt";
// The optional allow-list of the working folder: who may connect to the TCP port.
inline constexpr const char* plikDozwolonych = "qd72dozwolone.txt";

// Which link a line came over.
enum class ZrodloLinii { usb, tcp };

// One processed frame, as the views need it. Valid during the signal only.
struct ZdarzenieRekordu {
    ZrodloLinii zrodlo = ZrodloLinii::usb;
    std::string_view surowa;       // the line as the link handed it over
    const WynikZapisu* w = nullptr;  // record line, its time, tick, file outcome
    const TSystem* system = nullptr;  // the frame's registered system, or nullptr
};

class TRdzen : public QObject {
    Q_OBJECT
public:
    // Every relative name of the working folder (settings, sensors, queue, the records
    // while the measurement folder is missing) is resolved against katalogStartowy.
    explicit TRdzen(const QString& katalogStartowy, QObject* rodzic = nullptr);
    ~TRdzen() override;

    const QString& katalogStartowy() const { return katalogStartowy_; }
    QString folderCzujnikow() const;  // katalogStartowy + "/sensors"

    // ---- recording: every line is recorded with the last settings given ----
    void ustawZapis(const UstawieniaZapisu& u);
    const UstawieniaZapisu& zapis() const { return zapis_; }
    // Where the measurement file lies now (the start-up folder while the measurement
    // folder is missing).
    QString sciezkaPliku() const { return rejestrator_.sciezkaPliku(zapis_); }
    // Says now, as the next record would, whether the measurement folder is missing and the
    // records go to the start-up folder meanwhile (once; withdrawn when it is back).
    void sprawdzFolderPomiarow();

    // Records written in batches (qd72rec): the frames of a TCP server's turn are parsed
    // first, then their records are appended one after another, each with its own
    // open-append-close, and then their rekord events go out in order. A batch is written
    // at the end of the turn, at 256 records, before new settings and before an alarm
    // event (which then follows its frame's rekord); an event's system then shows the
    // latest frame's state. A line from elsewhere is written at once. Off (the window):
    // every record is written at once.
    void ustawZapisPartiami(bool tak);

    // A line handed over as a link hands it, read at czas (tools, tests): through the dispatcher.
    void podajLinie(ZrodloLinii zrodlo, std::string linia, Czas czas = std::chrono::system_clock::now());

    // ---- holds: lines wait, in order, while a hold lives (start-up, zeroing) ----
    [[nodiscard]] TDyspozytor::Zajetosc wstrzymaj() { return dyspozytor_.zajmij(); }
    std::size_t czekajace() const { return dyspozytor_.czekajace(); }  // lines waiting meanwhile

    // ---- start-up ----
    // The entries of the sensors folder, as the sensors list shows them; empty (and said
    // once) when the folder is missing or holds no sensor file.
    std::vector<std::string> wpisyCzujnikow();
    // Binds the entries in order. Status texts go out through statusCzujnikow at once;
    // the message boxes of the sensor files wait in wezKomunikaty(), so that nobody shows
    // one while lines are held. Then every logger's own folder sensors/<system>/ (a name of
    // letters, digits, "_" and "-") is bound the same way into that logger's own table.
    void przypiszCzujniki(const std::vector<std::string>& wpisy);
    // How many loggers the system table takes (the window's 10 unless the owner says more).
    void ustawLimitSystemow(int limit);
    void zarejestrujZnaneSystemy();
    std::vector<Komunikat> wezKomunikaty();

    // ---- serial link ----
    void ustawPortCom(std::string nazwa);
    // The serial read time-outs: the logger's unless a test sets them short.
    void ustawCzasyOdczytu(const CzasyOdczytu& czasy) { portCom_.czasy = czasy; }
    const TPortCom& portCom() const { return portCom_; }
    bool trwaWymiana() const { return portCom_.trwaWymiana; }
    // One command exchange (mode, text). False, touching nothing, while another runs.
    // Afterwards portCom().odebrane holds the last chunk read and portCom().polecenie is
    // empty when the command went out.
    bool wyslij(std::int32_t tryb, std::string polecenie);
    bool pomiar();  // "?DAT  &"
    // The running exchange ends after its current read pass.
    void przerwijWymiane();
    // Asks for a frame every okresMs (qd72rec's --poll-usb); 0 stops.
    void uruchomCykl(int okresMs);
    // The USB measurement period while a cycle runs (the window's Timer2), else 0: a logger
    // on USB is expected again after it.
    void ustawOkresUsb(int okresMs) { okresUsb_ = okresMs; }

    // ---- WiFi link ----
    TSerwerTcp& serwer() { return serwer_; }
    const TSerwerTcp& serwer() const { return serwer_; }
    void ustawPortTcp(quint16 port) { serwer_.ustawDomyslnyPort(port); }
    // Starts listening; refused (false) once zatrzymaj() ran.
    bool aktywujSerwer(QString* blad = nullptr);
    // Reads the working folder's allow-list (qd72dozwolone.txt) for the TCP server. Without
    // the file anyone may connect; each bad line is said (uwaga) and skipped; a file that
    // cannot be read lets nobody in, and says so.
    void wczytajDozwolone();

    // Stops listening, the cycle and a running exchange; nothing starts again afterwards.
    // Every count said once and grown since is said with its final figure.
    // The frames the TCP connections hold are recorded before they close.
    void zatrzymaj();
    bool zatrzymany() const { return zatrzymany_; }

    // ---- zeroing: the readings of the moment become the zeros, files rewritten ----
    WynikZerowania zeruj();

    // ---- calibration of single channels (sensors/kalibracja.h), both programs alike ----
    // The sensor files of every bound channel as they are now (of the sets named alone:
    // "" the shared one, else a logger's own).
    ObrazCzujnikow obrazCzujnikow(const std::set<std::string>* tylko = nullptr) const;
    // Writes the changes into the files of baza, each logged first with the user, and into
    // the channel tables; frames wait meanwhile, so the next one converts with the new values.
    // A file changed on disk since baza was read is not overwritten (nothing is written).
    WynikKalibracji kalibruj(const ObrazCzujnikow& baza, const std::vector<ZmianaKalibracji>& zmiany,
                             const std::string& uzytkownik);
    // The readings of the moment become the zeros of the channels given (those whose reading
    // is a number), in the same way.
    WynikKalibracji zerujWybrane(const ObrazCzujnikow& baza, const std::vector<KanalZestawu>& kanaly,
                                 const std::string& uzytkownik);
    // The zeroing log of the working folder.
    std::filesystem::path dziennikZerowania() const;

    // ---- MQTT ----
    // False with a one-line reason; *przejsciowy as TPublikatorMqtt::uruchom says it.
    bool uruchomMqtt(const OpcjeMqtt& opcje, std::string& blad, bool* przejsciowy = nullptr);
    bool publikuje() const { return publikator_ != nullptr; }
    // Says "offline" and keeps what the broker has not acknowledged.
    void zatrzymajMqtt();

    // ---- alarms: the trigger levels of the working folder's alarmy.txt ----
    // Reads the rules (at start; a file changed later is not read again). Without the file
    // nothing is evaluated. Returns what was wrong, one text per bad line ("alarmy.txt,
    // wiersz N: ..."), or the file that could not be read.
    QStringList wczytajAlarmy();
    bool maAlarmy() const { return alarmy_ != nullptr; }
    // The levels that last, of one logger (its name as shown; empty: of all loggers).
    std::vector<ZdarzenieAlarmu> aktywneAlarmy(const QString& system = QString()) const;
    // The latest changes, oldest first, at most maxOstatnichAlarmow.
    std::vector<ZdarzenieAlarmu> ostatnieAlarmy() const { return {ostatnieAlarmy_.begin(), ostatnieAlarmy_.end()}; }
    static constexpr std::size_t maxOstatnichAlarmow = 100;
    // The level a channel is at now (system: bytes as in the model).
    PoziomAlarmu poziomAlarmu(std::string_view system, std::string_view etykieta) const;

    // ---- what views read ----
    const TQD72& model() const { return model_; }
    // The unit (UTF-8) of a system's channel label, from the sensor set the system's frames
    // are converted with (its own folder's, else the shared one); empty when none.
    std::string jednostka(std::string_view system, std::string_view etykieta) const;
    // Every unit of every sensor set, for a CSV header (a copy: it may go to another thread).
    JednostkiKanalow jednostki() const;
    // The folder name of the system's own sensor set; empty when it uses the shared files.
    std::string zestawCzujnikow(std::string_view system) const;
    // One row per logger that has sent a frame, with the period it is expected in.
    std::vector<WierszZdrowia> zdrowie(Czas teraz) const;
    // Lines the TCP port dropped because they held no "QD72".
    std::uint64_t odrzuconeLinie() const { return serwer_.odrzuconeLinie(); }
    // Frames (and memory lines) either link dropped for a control byte in their text.
    std::uint64_t odrzuconeSterujace() const { return serwer_.odrzuconeSterujace() + odrzuconeSzeregowe_; }
    // Test seam: what "now" is for the health checks.
    std::function<Czas()> zegar;
    // Test seam: the steady clock that spaces a cause said again (at most once a minute).
    std::function<std::chrono::steady_clock::time_point()> zegarUwag;

signals:
    // A frame was processed (recorded, or not written: see z.w).
    void rekord(const qd72::ZdarzenieRekordu& z);
    // A line of the logger's memory read-out, as logged and kept.
    void liniaPamieciZapisana(const qd72::WynikZapisu& w, const std::string& surowa);
    // The memory line as the service log shows it ("YYYY-MM-DD HH:MM " and the line).
    void liniaSerwisowa(const std::string& linia);
    // The serial port's name and whether it is open; to be shown at once.
    void stanPortu(const std::string& nazwaPortu, bool otwarty);
    void bladWysylania();  // the port could not be used or the command not sent
    void bladOdczytu();    // a read failed (device gone)
    void brakRamki();      // a request of the cycle brought no frame
    void poPowiazaniu();   // the TCP server listens
    void polaczono(const QString& skad);
    // Status panel 2 texts of the sensor binding, in order.
    void statusCzujnikow(const std::string& tekst);
    void systemZarejestrowany(const std::string& nazwa);
    // Something not recorded or not where it should be, said once per cause (key), with
    // trwa set; said again with trwa clear (and what is true now) when the cause has gone.
    // A cause whose count grows is said again with the new figure at most once a minute,
    // and at zatrzymaj().
    void uwaga(const QString& klucz, const QString& tekst, bool trwa);
    // A logger became overdue, or is back.
    void zaleglosc(const std::string& system, bool zalegly);
    // An event of the MQTT publisher.
    void stanMqtt(const QString& tekst);
    // A channel entered or left a trigger level, or a logger went quiet or came back.
    void alarm(const qd72::ZdarzenieAlarmu& z);

private:
    // What the serial exchange tells the core.
    class Odbiorca final : public TOdbiorcaWymiany {
    public:
        explicit Odbiorca(TRdzen& r) : r_(r) {}
        void ramka(const std::string& linia, Czas czas) override;
        void liniaPamieci(const std::string& linia, Czas czas) override;
        void liniaSerwisowa(const std::string& linia) override { emit r_.liniaSerwisowa(linia); }
        void stanPortu(const std::string& nazwaPortu, bool otwarty) override { emit r_.stanPortu(nazwaPortu, otwarty); }
        void bladWysylania() override { emit r_.bladWysylania(); }
        void bladOdczytu() override { emit r_.bladOdczytu(); }
        void liniaOdrzucona() override { ++r_.odrzuconeSzeregowe_; }

    private:
        TRdzen& r_;
    };

    void linia(TDyspozytor::Rodzaj rodzaj, const std::string& l, Czas czas);
    void przetworzRamke(ZrodloLinii zrodlo, const std::string& l, Czas czas);
    void sprawdzPoRamce(int systemowPrzed);
    void sprawdzFolder(const WynikZapisu& w);
    void odloz(ZrodloLinii zrodlo, const std::string& l, const WynikZapisu& w, const TSystem* s);
    void dopiszOdlozone();
    void powiedz(const QString& klucz, const QString& tekst);
    // The texts held back by the minute: those whose minute has passed, or all of them.
    void powiedzOczekujace(bool wszystkie);
    void powiedzTabele();
    void policzUwagi();  // the counts that grow (lines dropped, loggers not registered)
    void opublikujUwagi();  // the causes that last, on the MQTT status
    void odwolaj(const QString& klucz, const QString& tekst);
    void odpytaj();
    void sprawdzZdrowie();
    void ocenAlarmy(const TSystem& s, Czas czas);
    void alarmCiszy(const std::string& system, bool zalegly);
    void zglosAlarmy();
    void opublikujAlarm(const std::string& system, std::string zdarzenie);

    // The units of one channel table as the MQTT record takes them: "label unit\n" each.
    const std::string& jednostkiMqtt(const TSystem* s);

    QString katalogStartowy_;
    UstawieniaZapisu zapis_;
    TQD72 model_;
    TRejestrator rejestrator_;
    MojSensors czujniki_;
    std::vector<Komunikat> komunikaty_;
    TPortCom portCom_;
    Odbiorca odbiorca_{*this};
    TDyspozytor dyspozytor_;
    TSerwerTcp serwer_;  // after the dispatcher that it feeds
    std::unique_ptr<TPublikatorMqtt> publikator_;
    bool zatrzymany_ = false;

    // The batch of records not yet written. Entries are reused (their strings keep their
    // room); a deque, so an event's entry stays put when a handler's loop adds more.
    struct Odlozony {
        ZrodloLinii zrodlo = ZrodloLinii::usb;
        std::string surowa;
        WynikZapisu w;
        const TSystem* system = nullptr;
    };
    static constexpr std::size_t maxOdlozonych = 256;
    void zapiszOdlozony(Odlozony& o);
    bool partiami_ = false;
    std::deque<Odlozony> odlozone_;
    std::size_t ileOdlozonych_ = 0;
    bool wDopisywaniu_ = false;

    // The USB cycle of qd72rec.
    QTimer cykl_;
    int ramekWWymianie_ = 0;
    int okresUsb_ = 0;

    // Per logger: when its last frame came and over which link; since when the logger on
    // the serial port was switched to USB.
    struct Logger {
        Czas ostatnia{};
        ZrodloLinii zrodlo = ZrodloLinii::usb;
        bool ramka = false;
        bool zalegly = false;
    };
    std::map<std::string, Logger> loggery_;
    std::vector<Logger*> loggerSystemu_;  // by the system's index
    Czas usbOd_{};
    QTimer zdrowieTimer_;

    // Causes said once.
    std::map<QString, std::chrono::steady_clock::time_point> powiedziane_;  // when each was said
    std::map<QString, QString> trwajace_;  // their texts
    std::map<QString, QString> oczekujace_;  // a newer text, held until its minute has passed
    // Loggers the full table did not take: their names (the first maxNiezarejestrowanych),
    // whether more came, the last one, and their frames (recorded without values).
    std::set<std::string> niezarejestrowane_;
    bool ponadNiezarejestrowane_ = false;
    std::string ostatniNiezarejestrowany_;
    std::uint64_t ramekNiezarejestrowanych_ = 0;
    std::uint64_t ramekNiezarejestrowanychPowiedziane_ = 0;
    // Logger and label of every channel said to have no sensor, and the key being looked up.
    std::set<std::string> bezKanalu_;
    std::string kluczBezKanalu_;
    // jednostkiMqtt per table (index + 1; 0 the shared one), built once after binding.
    std::vector<std::string> jednostkiTabel_;
    std::uint64_t odrzuconePowiedziane_ = 0;
    // Frames and memory lines with a control byte in their text: from the serial port, and
    // what was said of both links.
    std::uint64_t odrzuconeSzeregowe_ = 0;
    std::uint64_t sterujaceTcpPowiedziane_ = 0;
    std::uint64_t sterujaceSzeregowePowiedziane_ = 0;

    // Alarms: the rules' state, the latest changes, and what one frame uses (kept to spare
    // the frame path allocations).
    std::unique_ptr<TAlarmy> alarmy_;
    std::deque<ZdarzenieAlarmu> ostatnieAlarmy_;
    std::vector<TAlarmy::Wartosc> wartosciAlarmow_;
    std::vector<ZdarzenieAlarmu> zdarzeniaAlarmow_;
    std::vector<std::size_t> kanalyPar_;  // the channel record of each pair of the last frame
};

}  // namespace qd72
