// The serial port to the logger: opened at the start of every command exchange,
// written byte by byte, read chunk by chunk, closed at its end.
//
// Waiting (for a chunk, or between two paced bytes) runs a local event loop, so
// the window that owns the port keeps repainting and receiving TCP lines while a
// logger answers. A QCoreApplication must exist.
#pragma once

#include <QSerialPort>
#include <QStringList>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

class QEventLoop;

namespace qd72 {

#ifdef PATH_MAX
inline constexpr std::size_t maxDlugoscSciezki = PATH_MAX - 1;  // PATH_MAX counts the terminator
#else
inline constexpr std::size_t maxDlugoscSciezki = 4095;
#endif

// Reply modes: how a read ends (gap and total time-out, byte 0x1A).
enum : std::int32_t {
    trybPolecenie = 1,  // setting commands: 500 ms gap, 0x1A ends the reply
    trybSerwis = 5,     // service list: 10 ms gap, 0x1A is data
    trybPomiar = 7,     // measurement request: 10 ms gap, 0x1A ends the reply
};

// The read time-outs, in ms. The defaults are the logger's; a port object may be given
// others (a test that lets the logger stay silent need not wait five seconds).
struct CzasyOdczytu {
    int przerwaPolecenieMs = 500;  // gap after the last byte that ends a read in trybPolecenie
    int przerwaMs = 10;            // the same in trybSerwis and trybPomiar
    int limitMs = 5000;            // a whole read, from its start
};

int przerwaOdczytuMs(std::int32_t tryb, const CzasyOdczytu& czasy = {}) noexcept;
int limitOdczytuMs(std::int32_t tryb, const CzasyOdczytu& czasy = {}) noexcept;
bool znakKoncaKonczy(std::int32_t tryb) noexcept;  // does 0x1A end the reply

// The device that a port text names: "com1".."com9" (any case) are the first
// nine serial ports of the system; any other text is used whole.
QString nazwaUrzadzenia(std::string_view opis);

// The serial ports the system reports, by the names that the port box offers, then the
// stable names in folderStalychNazw (full paths): they name the same adapter whatever
// order the system found the devices in.
QStringList dostepnePorty(const QString& folderStalychNazw = QStringLiteral("/dev/serial/by-id"));

class TPortCom {
public:
    // bledyOtwarcia bits (time-outs and the event mask cannot be refused here:
    // the waits are our own timers)
    static constexpr std::uint32_t otwarcieNieudane = 1;
    static constexpr std::uint32_t opisOdrzucony = 2;   // empty, longer than a path may be, or with a zero byte
    static constexpr std::uint32_t ustawieniaOdrzucone = 8;
    // stanOdczytu bits
    static constexpr std::int32_t koniecPliku = 1;      // the device is gone
    // bledyZapisu bits
    static constexpr std::uint32_t zerwanePolaczenie = 1;
    static constexpr std::uint32_t zlyUchwyt = 8;
    static constexpr std::uint32_t nieZapisano = 16;
    static constexpr std::uint32_t innyBladZapisu = 128;

    // The longest port text used: what the system takes as a path (stable names such as
    // /dev/serial/by-id/... are near 90 characters).
    static constexpr std::size_t maxDlugoscNazwy = maxDlugoscSciezki;
    static constexpr std::size_t maxPolecenie = 4999;    // one send copy: 5000 with its terminator
    static constexpr std::int64_t rozmiarOdczytu = 4000; // bytes asked for by one read
    static constexpr std::uint32_t predkoscDomyslna = 115200;

    TPortCom();
    TPortCom(const TPortCom&) = delete;
    TPortCom& operator=(const TPortCom&) = delete;
    ~TPortCom();

    // Opens and configures the port unless portOtwarty is set; bledyOtwarcia
    // and portOtwarty tell the outcome.
    void otworz();
    // Reads one chunk into odebrane; may clear czytajDalej; sets stanOdczytu.
    void czytaj();
    // Sends polecenie byte by byte; sets bledyZapisu; empties polecenie on success.
    void wyslij();
    // Releases the port; clears czytajDalej, portOtwarty and a przerwij().
    void zamknij();
    // Ends the running exchange after its current read pass: a read waiting now returns at
    // once with what it has, which is still handled, and no read follows until the port is
    // closed. Nothing happens when no exchange runs and no read waits. For a window that
    // closes while the logger is being asked.
    void przerwij();
    bool przerwane() const noexcept { return przerwij_; }

    // The time-outs of the current reply mode.
    int przerwaOdczytu() const noexcept { return przerwaOdczytuMs(trybOdpowiedzi, czasy); }
    int limitOdczytu() const noexcept { return limitOdczytuMs(trybOdpowiedzi, czasy); }

    QSerialPort uchwyt;                  // open exactly while the device is in use
    std::uint32_t bledyOtwarcia = 0;
    std::int32_t stanOdczytu = 0;
    std::uint32_t bledyZapisu = 0;
    std::int32_t trybOdpowiedzi = trybPolecenie;
    std::string opisPortu;               // the port text of the last open
    std::string odebrane;                // last chunk, up to its first zero byte
    std::string polecenie;               // the command to send
    std::uint8_t czytajDalej = 0;
    std::uint32_t predkosc = predkoscDomyslna;

    std::string nazwaPortu;              // the operator's choice, e.g. "com3" or "/dev/ttyUSB0"
    std::uint8_t portOtwarty = 0;
    bool trwaWymiana = false;            // guard: one exchange at a time
    bool bladOdczytu = false;            // the last read failed with a device error
    CzasyOdczytu czasy;

private:
    void pauza(int ms);
    static std::uint32_t bitZapisu(QSerialPort::SerialPortError e) noexcept;

    bool przerwij_ = false;
    QEventLoop* czekanie_ = nullptr;  // the wait of the read running now
};

}  // namespace qd72
