#include "core/rdzen.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include "files/kodowanie.h"
#include "files/plik.h"
#include "link/dozwolone.h"
#include "link/polecenia.h"
#include "mqtt/publikator.h"
#include "sensors/lista.h"
#include "sensors/przypisanie.h"
#include "recording/tekst_qt.h"

namespace qd72 {

namespace {


// A cause said once may change its text (a count that grows): said again at most this often.
constexpr auto odstepPonowienia = std::chrono::minutes(1);
// Distinct loggers named when the system table is full; a flood of names is counted only.
constexpr std::size_t maxNiezarejestrowanych = 1000;

}  // namespace

TRdzen::TRdzen(const QString& katalogStartowy, QObject* rodzic)
    : QObject(rodzic),
      katalogStartowy_(QDir(katalogStartowy.isEmpty() ? QDir::currentPath() : katalogStartowy).absolutePath()),
      rejestrator_(katalogStartowy_) {
    zegar = [] { return std::chrono::system_clock::now(); };
    zegarUwag = [] { return std::chrono::steady_clock::now(); };
    zapis_.folder = katalogStartowy_;
    czujniki_.ustawKomunikat([this](const Komunikat& k) { komunikaty_.push_back(k); });
    dyspozytor_.ustawObsluge([this](TDyspozytor::Rodzaj r, const std::string& l, Czas czas) { linia(r, l, czas); });
    dyspozytor_.podlaczSerwer(serwer_);
    connect(&serwer_, &TSerwerTcp::poPowiazaniu, this, &TRdzen::poPowiazaniu);
    connect(&serwer_, &TSerwerTcp::polaczono, this, &TRdzen::polaczono);
    connect(&serwer_, &TSerwerTcp::koniecTury, this, &TRdzen::dopiszOdlozone);
    connect(&cykl_, &QTimer::timeout, this, &TRdzen::odpytaj);
    zdrowieTimer_.setInterval(1000);
    connect(&zdrowieTimer_, &QTimer::timeout, this, &TRdzen::sprawdzZdrowie);
    zdrowieTimer_.start();
}

TRdzen::~TRdzen() {
    zatrzymajMqtt();
    serwer_.dezaktywuj();
    // Nobody may be listening any more: the records are written, without their events.
    for (std::size_t i = 0; i < ileOdlozonych_; ++i) zapiszOdlozony(odlozone_[i]);
}

QString TRdzen::folderCzujnikow() const { return QDir(katalogStartowy_).filePath(QStringLiteral("sensors")); }

void TRdzen::ustawZapis(const UstawieniaZapisu& u) {
    dopiszOdlozone();  // where the old settings sent them
    zapis_ = u;
}

void TRdzen::ustawZapisPartiami(bool tak) {
    if (!tak) dopiszOdlozone();
    partiami_ = tak;
}

// ---- start-up ----

std::vector<std::string> TRdzen::wpisyCzujnikow() {
    const QString folder = folderCzujnikow();
    if (!QFileInfo(folder).isDir()) return {};
    return listaCzujnikow(folder.toStdString());
}

void TRdzen::przypiszCzujniki(const std::vector<std::string>& wpisy) {
    const QString folder = folderCzujnikow();
    if (!QFileInfo(folder).isDir())
        powiedz(QStringLiteral("czujniki"),
                QStringLiteral("Brak folderu czujników %1: kanały ramek nie mają czujników, rekordy są bez wartości.")
                    .arg(QDir::toNativeSeparators(folder)));
    else if (wpisy.empty())
        powiedz(QStringLiteral("czujniki"),
                QStringLiteral("Folder czujników %1 jest pusty: kanały ramek nie mają czujników, rekordy są bez wartości.")
                    .arg(QDir::toNativeSeparators(folder)));
    else
        odwolaj(QStringLiteral("czujniki"), QString());
    qd72::przypiszCzujniki(model_, wpisy, folder.toStdString(), czujniki_,
                           [this](const std::string& t) { emit statusCzujnikow(t); });
    // Loggers with sensors of their own: bound now, so that even the frame that registers
    // one is converted with its own set.
    for (const std::string& system : folderyLoggerow(folder.toStdString())) {
        const std::string podfolder = QDir(folder).filePath(QString::fromStdString(system)).toStdString();
        qd72::przypiszCzujniki(model_.kanalyWlasne(system), listaCzujnikow(podfolder), podfolder, czujniki_,
                               [this, &system](const std::string& t) { emit statusCzujnikow(system + ": " + t); });
    }
    jednostkiTabel_.clear();
}

const std::string& TRdzen::jednostkiMqtt(const TSystem* s) {
    if (jednostkiTabel_.empty()) {
        jednostkiTabel_.resize(model_.tabeleKanalow.size() + 1);
        for (std::size_t t = 0; t < jednostkiTabel_.size(); ++t) {
            const TabelaKanalow& kanaly = t == 0 ? model_.kanaly : model_.tabeleKanalow[t - 1];
            for (const TPomiar& k : kanaly)
                if (!k.etykieta.empty() && !k.jednostka.empty())
                    jednostkiTabel_[t].append(k.etykieta).append(1, ' ').append(k.jednostka).append(1, '\n');
        }
    }
    const std::size_t t = s == nullptr || s->tabelaKanalow < 0 ? 0 : static_cast<std::size_t>(s->tabelaKanalow) + 1;
    return jednostkiTabel_[t < jednostkiTabel_.size() ? t : 0];
}

std::string TRdzen::jednostka(std::string_view system, std::string_view etykieta) const {
    const TabelaKanalow* wlasne = model_.kanalyWlasneSystemu(system);
    for (const TPomiar& k : wlasne != nullptr ? *wlasne : model_.kanaly)
        if (!k.etykieta.empty() && k.etykieta == etykieta) return cp1250NaUtf8(k.jednostka);
    return {};
}

JednostkiKanalow TRdzen::jednostki() const {
    const auto zbierz = [](const TabelaKanalow& kanaly) {
        JednostkiKanalow::Etykiety e;
        // The first record of a label is the one its frames reach.
        for (const TPomiar& k : kanaly)
            if (!k.etykieta.empty() && !e.count(k.etykieta)) e.emplace(k.etykieta, cp1250NaUtf8(k.jednostka));
        for (auto it = e.begin(); it != e.end();) it = it->second.empty() ? e.erase(it) : std::next(it);
        return e;
    };
    JednostkiKanalow j;
    j.wspolne = zbierz(model_.kanaly);
    for (const auto& [system, nr] : model_.tabelaSystemu)
        j.systemow.emplace(system, zbierz(model_.tabeleKanalow[static_cast<std::size_t>(nr)]));
    return j;
}

std::string TRdzen::zestawCzujnikow(std::string_view system) const {
    return model_.kanalyWlasneSystemu(system) != nullptr ? std::string(system) : std::string();
}

void TRdzen::zarejestrujZnaneSystemy() { qd72::zarejestrujZnaneSystemy(model_); }

std::vector<Komunikat> TRdzen::wezKomunikaty() { return std::exchange(komunikaty_, {}); }

// ---- serial link ----

void TRdzen::ustawPortCom(std::string nazwa) { portCom_.nazwaPortu = std::move(nazwa); }

bool TRdzen::wyslij(std::int32_t tryb, std::string polecenie) {
    if (portCom_.trwaWymiana || zatrzymany_) return false;
    const std::string wyslane = polecenie;
    portCom_.trybOdpowiedzi = tryb;
    portCom_.polecenie = std::move(polecenie);
    wymiana(portCom_, odbiorca_);
    // The link the loggers' frames will come over, for the health view.
    if (wyslane == polecenieWifiOff && odpowiedzWifiOffOK(portCom_.odebrane))
        usbOd_ = zegar();
    else if ((wyslane == polecenieWifiOn && odpowiedzWifiOnOK(portCom_.odebrane)) ||
             (wyslane.rfind("M_SP ", 0) == 0 && odpowiedzOkresuOK(portCom_.odebrane)))
        usbOd_ = Czas{};
    return true;
}

bool TRdzen::pomiar() { return wyslij(trybPomiar, std::string(polecenieDAT)); }

void TRdzen::przerwijWymiane() {
    if (portCom_.trwaWymiana) portCom_.przerwij();
}

void TRdzen::uruchomCykl(int okresMs) {
    okresUsb_ = okresMs;
    if (okresMs > 0 && !zatrzymany_)
        cykl_.start(okresMs);
    else
        cykl_.stop();
}

void TRdzen::odpytaj() {
    if (portCom_.trwaWymiana) return;
    ramekWWymianie_ = 0;
    pomiar();
    if (portCom_.bledyZapisu == 0 && ramekWWymianie_ == 0) emit brakRamki();
}

void TRdzen::Odbiorca::ramka(const std::string& linia, Czas czas) {
    ++r_.ramekWWymianie_;
    r_.dyspozytor_.podaj(TDyspozytor::Rodzaj::ramka, linia, czas);
}

void TRdzen::Odbiorca::liniaPamieci(const std::string& linia, Czas czas) {
    r_.dyspozytor_.podaj(TDyspozytor::Rodzaj::liniaPamieci, linia, czas);
}

// ---- WiFi link, stopping ----

bool TRdzen::aktywujSerwer(QString* blad) {
    if (zatrzymany_) return false;
    return serwer_.aktywuj(blad);
}

void TRdzen::wczytajDozwolone() {
    const QString sciezka = QDir(katalogStartowy_).filePath(QString::fromLatin1(plikDozwolonych));
    if (!QFileInfo::exists(sciezka)) {
        serwer_.ustawDozwolone(std::nullopt);
        return;
    }
    BladPliku blad;
    const auto tresc = czytajPlik(sciezka.toStdString(), 1 << 20, &blad);
    if (!tresc) {
        serwer_.ustawDozwolone(std::vector<TSiec>{});
        powiedz(QStringLiteral("dozwolone"),
                QStringLiteral("Nie można odczytać pliku %1 (%2): port TCP nie przyjmuje nikogo.")
                    .arg(sciezka, QString::fromStdString(blad.opis())));
        return;
    }
    const ListaDozwolonych lista = czytajDozwolone(*tresc);
    for (const BladDozwolonych& b : lista.bledy)
        powiedz(QStringLiteral("dozwolone:%1").arg(b.nrLinii),
                QStringLiteral("%1, wiersz %2: %3 (\"%4\"): pominięty.")
                    .arg(QString::fromLatin1(plikDozwolonych))
                    .arg(b.nrLinii)
                    .arg(QString::fromStdString(b.powod), tekstQt(b.tekst)));
    serwer_.ustawDozwolone(lista.sieci);
}

void TRdzen::ustawLimitSystemow(int limit) {
    model_.ustawLimitSystemow(limit);
    // Every logger that may register may be followed for alarms too.
    if (alarmy_) alarmy_->ustawLimitSystemow(static_cast<std::size_t>(model_.limitSystemow()));
}

void TRdzen::zatrzymaj() {
    zatrzymany_ = true;
    serwer_.dezaktywuj(true);  // what came is still recorded
    cykl_.stop();
    przerwijWymiane();
    // The final figures of what was counted.
    policzUwagi();
    powiedzOczekujace(true);
}

// ---- lines ----

void TRdzen::podajLinie(ZrodloLinii zrodlo, std::string linia, Czas czas) {
    dyspozytor_.podaj(zrodlo == ZrodloLinii::usb ? TDyspozytor::Rodzaj::ramka : TDyspozytor::Rodzaj::ramkaTcp,
                      std::move(linia), czas);
}

void TRdzen::linia(TDyspozytor::Rodzaj rodzaj, const std::string& l, Czas czas) {
    switch (rodzaj) {
        case TDyspozytor::Rodzaj::ramka: przetworzRamke(ZrodloLinii::usb, l, czas); break;
        case TDyspozytor::Rodzaj::ramkaTcp: przetworzRamke(ZrodloLinii::tcp, l, czas); break;
        case TDyspozytor::Rodzaj::liniaPamieci: {
            const WynikZapisu w = rejestrator_.liniaPamieci(l, zapis_, czas);
            emit liniaPamieciZapisana(w, l);
            break;
        }
    }
}

void TRdzen::przetworzRamke(ZrodloLinii zrodlo, const std::string& l, Czas czas) {
    const int przed = model_.iloscSystemow;
    // Only the TCP server's turns are batched; a line from elsewhere is written at once.
    const bool odkladaj = partiami_ && serwer_.wTurze();
    const WynikZapisu& w = rejestrator_.przetworz(model_, l, zapis_, czas, odkladaj);
    const TSystem* s =
        model_.systemRamki >= 0 ? &model_.systemy[static_cast<std::size_t>(model_.systemRamki)] : nullptr;
    // In the batch before any handler below runs: new settings given there find it.
    if (odkladaj) odloz(zrodlo, l, w, s);
    if (s != nullptr) {
        // Systems are never removed nor renamed: each keeps its index and its entry.
        const auto nr = static_cast<std::size_t>(model_.systemRamki);
        if (loggerSystemu_.size() <= nr) loggerSystemu_.resize(nr + 1, nullptr);
        if (loggerSystemu_[nr] == nullptr) loggerSystemu_[nr] = &loggery_[s->nazwaSystemu];
        Logger& lg = *loggerSystemu_[nr];
        lg.ostatnia = czas;
        lg.zrodlo = zrodlo;
        // Its retained alarms start from this run's state, not from what the last run left.
        if (!lg.ramka && alarmy_ && publikator_) opublikujAlarm(s->nazwaSystemu, {});
        lg.ramka = true;
        if (lg.zalegly) {
            lg.zalegly = false;
            if (publikator_) publikator_->ustawZaleglosc(s->nazwaSystemu, false);
            emit zaleglosc(s->nazwaSystemu, false);
            alarmCiszy(s->nazwaSystemu, false);
        }
    }
    if (model_.iloscSystemow > przed) emit systemZarejestrowany(model_.nazwaSystemu);
    sprawdzPoRamce(przed);
    // Before the record goes out, so that its views see the levels it brought.
    if (alarmy_ && s != nullptr) ocenAlarmy(*s, czas);
    if (!odkladaj) {
        sprawdzFolder(w);
        emit rekord(ZdarzenieRekordu{zrodlo, l, &w, s});
    }
    if (publikator_) publikujRekord(*publikator_, w, s, w.czas, jednostkiMqtt(s));
}

void TRdzen::odloz(ZrodloLinii zrodlo, const std::string& l, const WynikZapisu& w, const TSystem* s) {
    // A full batch goes before this frame: its events come after its alarms, as always.
    if (ileOdlozonych_ >= maxOdlozonych) dopiszOdlozone();
    if (ileOdlozonych_ == odlozone_.size()) odlozone_.emplace_back();
    Odlozony& o = odlozone_[ileOdlozonych_++];
    o.zrodlo = zrodlo;
    o.surowa.assign(l);
    o.w = w;
    o.system = s;
}

// Every frame of a turn waits in the batch for its event; only a record due for the file
// (its tick came, writing is on) is written.
void TRdzen::zapiszOdlozony(Odlozony& o) {
    if (o.w.doPliku) rejestrator_.dopiszOdlozony(zapis_, o.w);
}

void TRdzen::dopiszOdlozone() {
    if (wDopisywaniu_ || ileOdlozonych_ == 0) return;  // a running call takes these too, in order
    wDopisywaniu_ = true;
    const auto z = dyspozytor_.zajmij();  // no line inside the events
    // All the writes, then all the events; a handler's own loop may add records meanwhile.
    std::size_t zapisane = 0;
    std::size_t ogloszone = 0;
    while (ogloszone < ileOdlozonych_) {
        for (; zapisane < ileOdlozonych_; ++zapisane) zapiszOdlozony(odlozone_[zapisane]);
        for (; ogloszone < zapisane; ++ogloszone) {
            const Odlozony& o = odlozone_[ogloszone];
            sprawdzFolder(o.w);
            emit rekord(ZdarzenieRekordu{o.zrodlo, o.surowa, &o.w, o.system});
        }
    }
    ileOdlozonych_ = 0;
    wDopisywaniu_ = false;
}

// What this frame left unrecorded, or recorded elsewhere, is said once per cause.
void TRdzen::sprawdzPoRamce(int systemowPrzed) {
    const std::string& nazwa = model_.nazwaSystemu;
    if (systemowPrzed >= model_.limitSystemow() && model_.znajdzSystem(nazwa) == nullptr) {
        // Counted at every frame; said at once the first time, later by the health timer.
        ++ramekNiezarejestrowanych_;
        ostatniNiezarejestrowany_.assign(nazwa);
        if (niezarejestrowane_.size() < maxNiezarejestrowanych)
            niezarejestrowane_.insert(nazwa);
        else if (!ponadNiezarejestrowane_ && niezarejestrowane_.count(nazwa) == 0)
            ponadNiezarejestrowane_ = true;
        if (ramekNiezarejestrowanychPowiedziane_ == 0) powiedzTabele();
    } else if (!model_.etykietaBezKanalu.empty()) {
        // Its texts are made only the first time: the same frame comes again and again.
        kluczBezKanalu_.assign(nazwa).append(1, '\0').append(model_.etykietaBezKanalu);
        if (bezKanalu_.insert(kluczBezKanalu_).second) {
            const QString klucz =
                QStringLiteral("kanal:") + tekstQt(nazwa) + QLatin1Char(':') + tekstQt(model_.etykietaBezKanalu);
            if (!powiedziane_.count(klucz))
                powiedz(klucz,
                        QStringLiteral("%1: kanał %2 nie ma czujnika; ani on, ani dalsze kanały ramki nie są zapisywane.")
                            .arg(tekstQt(nazwa), tekstQt(model_.etykietaBezKanalu)));
        }
    }
}

void TRdzen::sprawdzFolder(const WynikZapisu& w) {
    if (w.doPliku) {
        const QString klucz = QStringLiteral("folder");
        if (w.folderZastepczy)
            powiedz(klucz, QStringLiteral("Folder pomiarów %1 nie istnieje: rekordy idą do folderu startowego %2.")
                               .arg(QDir::toNativeSeparators(zapis_.folder), QDir::toNativeSeparators(katalogStartowy_)));
        else if (powiedziane_.count(klucz))
            odwolaj(klucz, QStringLiteral("Folder pomiarów %1 znów istnieje: rekordy idą do niego.")
                               .arg(QDir::toNativeSeparators(zapis_.folder)));
    }
}

void TRdzen::sprawdzFolderPomiarow() {
    WynikZapisu w;
    w.doPliku = zapis_.doPliku;
    w.folderZastepczy = !zapis_.folder.isEmpty() && !QFileInfo(zapis_.folder).isDir();
    sprawdzFolder(w);
}

void TRdzen::powiedzTabele() {
    ramekNiezarejestrowanychPowiedziane_ = ramekNiezarejestrowanych_;
    powiedz(QStringLiteral("tabela"),
            QStringLiteral("Tabela systemów jest pełna (%1): nie zarejestrowano %2 loggerów, ostatni %3; "
                           "ich rekordy są bez wartości (%4 rekordów).")
                .arg(model_.limitSystemow())
                .arg(ponadNiezarejestrowane_ ? QStringLiteral("ponad %1").arg(maxNiezarejestrowanych)
                                             : QString::number(niezarejestrowane_.size()))
                .arg(tekstQt(ostatniNiezarejestrowany_))
                .arg(ramekNiezarejestrowanych_));
}

void TRdzen::powiedz(const QString& klucz, const QString& tekst) {
    const auto teraz = zegarUwag();
    const auto [it, nowa] = powiedziane_.emplace(klucz, teraz);
    if (!nowa) {
        if (const auto t = trwajace_.find(klucz); t != trwajace_.end() && t->second == tekst) return;
        // Said already: a new text (a count that grew) at most once a minute; meanwhile the
        // newest waits for its minute.
        if (teraz - it->second < odstepPonowienia) {
            oczekujace_[klucz] = tekst;
            return;
        }
        it->second = teraz;
    }
    oczekujace_.erase(klucz);
    trwajace_[klucz] = tekst;
    opublikujUwagi();
    emit uwaga(klucz, tekst, true);
}

void TRdzen::powiedzOczekujace(bool wszystkie) {
    if (oczekujace_.empty()) return;
    const auto teraz = zegarUwag();
    std::vector<std::pair<QString, QString>> doPowiedzenia;
    for (auto it = oczekujace_.begin(); it != oczekujace_.end();) {
        const auto p = powiedziane_.find(it->first);
        if (p != powiedziane_.end() && !wszystkie && teraz - p->second < odstepPonowienia) {
            ++it;
            continue;
        }
        if (p != powiedziane_.end()) {
            p->second = teraz;
            doPowiedzenia.emplace_back(it->first, std::move(it->second));
        }
        it = oczekujace_.erase(it);
    }
    if (doPowiedzenia.empty()) return;
    for (const auto& [klucz, t] : doPowiedzenia) trwajace_[klucz] = t;
    opublikujUwagi();
    for (const auto& [klucz, t] : doPowiedzenia) emit uwaga(klucz, t, true);
}

void TRdzen::odwolaj(const QString& klucz, const QString& tekst) {
    oczekujace_.erase(klucz);
    if (powiedziane_.erase(klucz) == 0) return;
    trwajace_.erase(klucz);
    opublikujUwagi();
    emit uwaga(klucz, tekst, false);
}

void TRdzen::opublikujUwagi() {
    if (!publikator_) return;
    std::vector<std::string> teksty;
    for (const auto& [klucz, tekst] : trwajace_) teksty.push_back(tekst.toStdString());
    publikator_->ustawKomunikaty(std::move(teksty));
}

// ---- zeroing ----

WynikZerowania TRdzen::zeruj() {
    // No frame may change the readings between taking them and writing them.
    const auto z = wstrzymaj();
    return zerujCzujniki(model_, czujniki_, folderCzujnikow().toStdString(),
                         QDir(katalogStartowy_).filePath(QString::fromLatin1(plikDziennikaZerowania)).toStdString());
}

// ---- health ----

std::vector<WierszZdrowia> TRdzen::zdrowie(Czas teraz) const {
    // A logger is expected over the link it last used; after a switch to USB, by the USB
    // cycle while it runs and not at all otherwise.
    OkresySystemow okresy;
    for (const auto& [nazwa, lg] : loggery_)
        if (!(lg.zrodlo == ZrodloLinii::tcp && lg.ostatnia > usbOd_))
            okresy[nazwa] = std::chrono::milliseconds(std::max(okresUsb_, 0));
    std::vector<WierszZdrowia> wiersze;
    for (WierszZdrowia& w : wierszeZdrowia(model_, std::chrono::milliseconds(okresUsb_), teraz, okresy)) {
        const auto it = loggery_.find(w.system);
        // A logger known in advance shows once it has sent a frame.
        if (it == loggery_.end() || !it->second.ramka) continue;
        const Logger& lg = it->second;
        w.maRamke = true;
        w.ostatnia = lg.ostatnia;
        w.temu = std::chrono::duration_cast<std::chrono::milliseconds>(teraz - lg.ostatnia);
        if (okresy.count(w.system)) w.wifi = false;
        w.zalegly = czyZalegly(w.okres, lg.ostatnia, teraz);
        wiersze.push_back(std::move(w));
    }
    return wiersze;
}

void TRdzen::sprawdzZdrowie() {
    if (!loggery_.empty()) {
        for (const WierszZdrowia& w : zdrowie(zegar())) {
            Logger& lg = loggery_[w.system];
            if (lg.zalegly != w.zalegly) {
                lg.zalegly = w.zalegly;
                if (publikator_) publikator_->ustawZaleglosc(w.system, w.zalegly);
                emit zaleglosc(w.system, w.zalegly);
                alarmCiszy(w.system, w.zalegly);
            }
        }
    }
    policzUwagi();
    powiedzOczekujace(false);
}

void TRdzen::policzUwagi() {
    const std::uint64_t odrzucone = serwer_.odrzuconeLinie();
    if (odrzucone > odrzuconePowiedziane_) {
        odrzuconePowiedziane_ = odrzucone;
        powiedz(QStringLiteral("odrzucone"),
                QStringLiteral("Port TCP: odrzucono %1 linii bez \"QD72\" (nie są ramkami).").arg(odrzucone));
    }
    if (ramekNiezarejestrowanych_ > ramekNiezarejestrowanychPowiedziane_) powiedzTabele();
    const auto sterujace = [this](const QString& klucz, const QString& lacze, std::uint64_t ile,
                                  std::uint64_t& powiedziane) {
        if (ile <= powiedziane) return;
        powiedziane = ile;
        powiedz(klucz, QStringLiteral("%1: odrzucono %2 linii z bajtem sterującym w nazwie lub przed końcem ramki "
                                      "(nie są ramkami).")
                           .arg(lacze)
                           .arg(ile));
    };
    sterujace(QStringLiteral("sterujace:tcp"), QStringLiteral("Port TCP"), serwer_.odrzuconeSterujace(),
              sterujaceTcpPowiedziane_);
    sterujace(QStringLiteral("sterujace:usb"), QStringLiteral("Port szeregowy"), odrzuconeSzeregowe_,
              sterujaceSzeregowePowiedziane_);
}

// ---- alarms ----

QStringList TRdzen::wczytajAlarmy() {
    alarmy_.reset();
    const QString sciezka = QDir(katalogStartowy_).filePath(QString::fromLatin1(plikAlarmow));
    if (!QFileInfo::exists(sciezka)) return {};
    BladPliku blad;
    const auto tresc = czytajPlik(sciezka.toStdString(), 1 << 20, &blad);
    if (!tresc)
        return {QStringLiteral("Nie można odczytać pliku %1 (%2): alarmy są wyłączone.")
                    .arg(sciezka, QString::fromStdString(blad.opis()))};
    ZbiorRegul z = czytajAlarmy(*tresc);
    QStringList bledy;
    for (const BladAlarmow& b : z.bledy)
        bledy << QStringLiteral("%1, wiersz %2: %3 (\"%4\"): pominięty.")
                     .arg(QString::fromLatin1(plikAlarmow))
                     .arg(b.nrLinii)
                     .arg(QString::fromStdString(b.powod), QString::fromStdString(b.tekst));
    alarmy_ = std::make_unique<TAlarmy>(std::move(z.reguly));
    alarmy_->ustawLimitSystemow(static_cast<std::size_t>(model_.limitSystemow()));
    return bledy;
}

std::vector<ZdarzenieAlarmu> TRdzen::aktywneAlarmy(const QString& system) const {
    if (!alarmy_) return {};
    if (system.isEmpty()) return alarmy_->aktywne();
    const QByteArray utf8 = system.toUtf8();
    const std::string nazwa = utf8NaCp1250(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    return nazwa.empty() ? std::vector<ZdarzenieAlarmu>{} : alarmy_->aktywne(nazwa);
}

PoziomAlarmu TRdzen::poziomAlarmu(std::string_view system, std::string_view etykieta) const {
    return alarmy_ ? alarmy_->poziom(system, etykieta) : PoziomAlarmu::brak;
}

// The channel records this frame filled: the labels of its results line, in order.
void TRdzen::ocenAlarmy(const TSystem& s, Czas czas) {
    wartosciAlarmow_.clear();
    const std::string_view wynik = model_.ostatniWynik;
    std::size_t i = 0;
    for (std::size_t para = 0;; ++para) {
        while (i < wynik.size() && wynik[i] == ' ') ++i;
        const std::size_t p = i;
        while (i < wynik.size() && wynik[i] != ' ') ++i;
        if (i == p) break;
        const std::string_view etykieta = wynik.substr(p, i - p);
        while (i < wynik.size() && wynik[i] == ' ') ++i;
        while (i < wynik.size() && wynik[i] != ' ') ++i;  // its value, as formatted
        // Frames repeat their labels in order: the record of the same pair last time, else
        // the first record of that label, as the parser takes it.
        // The table the frame was converted with: the logger's own or the shared one.
        const TabelaKanalow& kanaly = model_.kanalyRamki();
        if (kanalyPar_.size() <= para) kanalyPar_.resize(para + 1, 0);
        std::size_t& k = kanalyPar_[para];
        if (kanaly[k].etykieta != etykieta) {
            std::size_t j = 0;
            while (j < kanaly.size() && kanaly[j].etykieta != etykieta) ++j;
            if (j == kanaly.size()) continue;
            k = j;
        }
        const TPomiar& kanal = kanaly[k];
        wartosciAlarmow_.push_back({kanal.etykieta, kanal.wartosc, kanal.poprawny == 1, kanal.przecinek});
    }
    zdarzeniaAlarmow_.clear();
    alarmy_->ocen(s.nazwaSystemu, wartosciAlarmow_.data(), wartosciAlarmow_.size(), czas, zdarzeniaAlarmow_);
    zglosAlarmy();
}

void TRdzen::alarmCiszy(const std::string& system, bool zalegly) {
    if (!alarmy_) return;
    zdarzeniaAlarmow_.clear();
    alarmy_->cisza(system, zalegly, zegar(), zdarzeniaAlarmow_);
    zglosAlarmy();
}

void TRdzen::zglosAlarmy() {
    if (zdarzeniaAlarmow_.empty()) return;
    // A view's handler may bring more events: these are taken out first.
    std::vector<ZdarzenieAlarmu> zd;
    zd.swap(zdarzeniaAlarmow_);
    for (const ZdarzenieAlarmu& z : zd) {
        ostatnieAlarmy_.push_back(z);
        if (ostatnieAlarmy_.size() > maxOstatnichAlarmow) ostatnieAlarmy_.pop_front();
    }
    if (publikator_)
        for (const ZdarzenieAlarmu& z : zd) opublikujAlarm(z.system, jsonZdarzeniaAlarmu(z));
    // The frame's record is in the file before anyone hears: a program started on the
    // alarm may read it.
    dopiszOdlozone();
    for (const ZdarzenieAlarmu& z : zd) emit alarm(z);
}

void TRdzen::opublikujAlarm(const std::string& system, std::string zdarzenie) {
    publikator_->ustawAlarm(system, jsonAktywnychAlarmow(system, zegar(), alarmy_->aktywne(system)),
                            std::move(zdarzenie));
}

// ---- MQTT ----

bool TRdzen::uruchomMqtt(const OpcjeMqtt& opcje, std::string& blad, bool* przejsciowy) {
    zatrzymajMqtt();
    // Events come on the publisher's own thread: the core takes them on its own.
    const QPointer<TRdzen> rdzen(this);
    TPublikatorMqtt::Limity limity;
    // A retained status for every logger the table takes.
    limity.maxSystemow = std::max<std::size_t>(limity.maxSystemow, static_cast<std::size_t>(model_.limitSystemow()));
    publikator_ = std::make_unique<TPublikatorMqtt>(opcje, katalogStartowy_.toStdString(), [rdzen](const std::string& z) {
        const QString t = QString::fromStdString(z);
        QMetaObject::invokeMethod(rdzen, [rdzen, t] {
            if (rdzen) emit rdzen->stanMqtt(t);
        }, Qt::QueuedConnection);
    }, limity);
    if (!publikator_->uruchom(blad, przejsciowy)) {
        publikator_.reset();
        return false;
    }
    // What is already known: overdue loggers and the causes said so far.
    for (const auto& [nazwa, lg] : loggery_) {
        if (lg.zalegly) publikator_->ustawZaleglosc(nazwa, true);
        if (lg.ramka && alarmy_) opublikujAlarm(nazwa, {});
    }
    opublikujUwagi();
    return true;
}

void TRdzen::zatrzymajMqtt() { publikator_.reset(); }

}  // namespace qd72
