/*
 * Collects the MQTT options from command line words and from the lines of an options file into one
 * OpcjeMqtt. Both readers cut out a name and a value and pass them to ustawOpcjeMqtt, which checks
 * the value and stores it; a later option replaces an earlier one, except hub filters, which add
 * up. The filtr flag must be set before parsing, as it picks the meaning of --mqtt-topic. How the
 * options fit together is checked apart, by sprawdzOpcjeMqtt, once all are in.
 */
#include "mqtt/opcje_mqtt.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

#include "logger/liczby.h"
#include "logger/tekst.h"
#include "files/kodowanie.h"
#include "files/plik.h"

namespace qd72 {

namespace {

bool blad_(std::string& blad, std::string tekst) {
    blad = std::move(tekst);
    return false;
}

// The library's check refuses control characters as well as malformed bytes, which is why the
// topic messages below mention them.
bool poprawneUtf8(std::string_view s) {
    return mosquitto_validate_utf8(s.data(), static_cast<int>(s.size())) == MOSQ_ERR_SUCCESS;
}

bool znakHosta(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool czytajAdres(OpcjeMqtt& o, std::string_view url, std::string& blad) {
    constexpr std::string_view mqtt = "mqtt://", mqtts = "mqtts://";
    bool tls;
    if (url.substr(0, mqtt.size()) == mqtt) {
        tls = false;
        url.remove_prefix(mqtt.size());
    } else if (url.substr(0, mqtts.size()) == mqtts) {
        tls = true;
        url.remove_prefix(mqtts.size());
    } else {
        return blad_(blad, "--mqtt: adres ma postać mqtt://host:port lub mqtts://host:port");
    }
    // Credentials in a URL would show in the process list and in logs: refused, and not echoed.
    if (url.find('@') != std::string_view::npos)
        return blad_(blad, "--mqtt: użytkownik i hasło należą do pliku --mqtt-auth, nie do adresu");
    if (!url.empty() && url.back() == '/') url.remove_suffix(1);

    std::string_view host, port;
    // Brackets keep the colons of the address apart from the one before the port: "[::1]:8884"
    // gives host "::1" and port "8884".
    if (!url.empty() && url.front() == '[') {
        const auto z = url.find(']');
        if (z == std::string_view::npos) return blad_(blad, "--mqtt: brak \"]\" po adresie IPv6");
        host = url.substr(1, z - 1);
        const std::string_view reszta = url.substr(z + 1);
        if (!reszta.empty()) {
            if (reszta.front() != ':') return blad_(blad, "--mqtt: po adresie IPv6 może stać tylko \":port\"");
            port = reszta.substr(1);
            if (port.empty()) return blad_(blad, "--mqtt: brak numeru portu po \":\"");
        }
        for (const char c : host)
            if (!(c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return blad_(blad, "--mqtt: zły adres IPv6 \"" + std::string(host) + "\"");
    } else {
        // Without brackets the first colon ends the host, so a bare "fe80::1" gives host "fe80"
        // and port ":1" and fails at the port. With no colon d is npos and the whole text is the
        // host.
        const auto d = url.find(':');
        host = url.substr(0, d);
        if (d != std::string_view::npos) {
            port = url.substr(d + 1);
            if (port.empty()) return blad_(blad, "--mqtt: brak numeru portu po \":\"");
        }
        for (const char c : host)
            if (!znakHosta(c)) return blad_(blad, "--mqtt: zła nazwa hosta \"" + std::string(host) + "\"");
    }
    if (host.empty()) return blad_(blad, "--mqtt: brak nazwy hosta");
    int numer = tls ? 8883 : 1883;
    if (!port.empty()) {
        bool cyfry = true;
        for (const char c : port) cyfry = cyfry && c >= '0' && c <= '9';
        // The digits are tested first so that a sign is refused whatever naInt would make of it;
        // the range test then excludes 0 and anything above 65535.
        if (!cyfry || !naInt(port, numer) || numer < 1 || numer > 65535)
            return blad_(blad, "--mqtt: zły numer portu \"" + std::string(port) + "\" (1-65535)");
    }
    o.wlaczone = true;
    o.tls = tls;
    o.host.assign(host);
    o.port = numer;
    return true;
}

// A file name relative to the folder that named it.
std::string wFolderze(const std::string& folder, std::string_view plik) {
    if (plik.empty() || plik.front() == '/' || folder.empty()) return std::string(plik);
    std::string s = folder;
    if (s.back() != '/') s.push_back('/');
    return s.append(plik);
}

// A filter of the hub: levels of text or "+" alone; "#" and "$" are its own to add.
bool czytajFiltr(OpcjeMqtt& o, std::string_view f, std::string& blad) {
    if (!poprawneUtf8(f) || f.front() == '$' || f.find('#') != std::string_view::npos)
        return blad_(blad, "--mqtt-topic: filtr nie może zawierać \"#\", zaczynać się od \"$\" ani mieć znaków sterujących");
    // The loop also looks at the piece after the last slash, so "a/" and "/a" are refused for an
    // empty level like "a//b". "a/+/c" passes as the levels "a", "+" and "c".
    for (std::size_t od = 0;;) {
        const std::size_t k = f.find('/', od);
        const std::string_view poziom = f.substr(od, k == std::string_view::npos ? std::string_view::npos : k - od);
        if (poziom.empty()) return blad_(blad, "--mqtt-topic: pusty poziom w filtrze \"" + std::string(f) + "\"");
        if (poziom != "+" && poziom.find('+') != std::string_view::npos)
            return blad_(blad, "--mqtt-topic: \"+\" zastępuje tylko cały poziom (\"" + std::string(f) + "\")");
        if (k == std::string_view::npos) break;
        od = k + 1;
    }
    for (char c : f)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return blad_(blad, "--mqtt-topic: filtr nie może mieć znaków sterujących");
    o.filtry.emplace_back(f);
    return true;
}

}  // namespace

// A name added here needs its own branch in ustawOpcjeMqtt: the last else there takes whatever is
// left and stores it as the password file.
bool jestOpcjaMqtt(std::string_view nazwa) noexcept {
    return nazwa == "--mqtt" || nazwa == "--mqtt-ca" || nazwa == "--mqtt-topic" || nazwa == "--mqtt-auth" ||
           nazwa == "--keep-sent";
}

bool ustawOpcjeMqtt(OpcjeMqtt& o, std::string_view nazwa, std::string_view wartosc, std::string& blad) {
    if (!jestOpcjaMqtt(nazwa)) return blad_(blad, "nieznana opcja \"" + std::string(nazwa) + "\"");
    if (wartosc.empty()) return blad_(blad, std::string(nazwa) + ": brak wartości");
    if (nazwa == "--mqtt") return czytajAdres(o, wartosc, blad);
    if (nazwa == "--mqtt-topic" && o.filtr) return czytajFiltr(o, wartosc, blad);
    if (nazwa == "--keep-sent") {
        int dni = -1;
        bool cyfry = !o.filtr;
        for (const char c : wartosc) cyfry = cyfry && c >= '0' && c <= '9';
        if (o.filtr) return blad_(blad, "--keep-sent: opcja rejestratora qd72rec");
        if (!cyfry || !naInt(wartosc, dni) || dni > najdluzejTrzymajWyslane)
            return blad_(blad, "--keep-sent: liczba dni od 0 do " + std::to_string(najdluzejTrzymajWyslane));
        o.trzymajWyslaneDni = dni;
        // Giving 7 days looks the same as the default, so a separate flag tells sprawdzOpcjeMqtt
        // that the option was used.
        o.trzymanieUstawione = true;
        return true;
    }
    if (nazwa == "--mqtt-topic") {
        if (wartosc.find_first_of("+#") != std::string_view::npos || !poprawneUtf8(wartosc))
            return blad_(blad, "--mqtt-topic: prefiks nie może zawierać \"+\", \"#\" ani znaków sterujących");
        o.prefiks.assign(wartosc);
        return true;
    }
    if (nazwa == "--mqtt-ca") o.plikCa.assign(wartosc);
    else o.plikHasla.assign(wartosc);
    return true;
}

// slowa is replaced at the end, once every word has been handled. On failure some of its words may
// already have been moved out, so the caller can rely on the list after true alone.
bool czytajArgumentyMqtt(std::vector<std::string>& slowa, OpcjeMqtt& o, std::string& blad) {
    std::vector<std::string> reszta;
    for (std::size_t i = 0; i < slowa.size(); ++i) {
        std::string_view s = slowa[i];
        const auto rowna = s.find('=');
        const std::string_view nazwa = s.substr(0, rowna);
        if (!jestOpcjaMqtt(nazwa)) {
            reszta.push_back(std::move(slowa[i]));
            continue;
        }
        std::string_view wartosc;
        if (rowna != std::string_view::npos) {
            wartosc = s.substr(rowna + 1);
        } else {
            if (i + 1 == slowa.size()) return blad_(blad, std::string(nazwa) + ": brak wartości");
            wartosc = slowa[++i];
        }
        if (!ustawOpcjeMqtt(o, nazwa, wartosc, blad)) return false;
    }
    slowa = std::move(reszta);
    return true;
}

bool czytajPlikMqtt(const std::string& folder, OpcjeMqtt& o, bool& jest, std::string& blad) {
    // A few short lines; anything larger is not this file.
    BladPliku bladPliku;
    const auto tresc = czytajPlik(wFolderze(folder, plikOpcjiMqtt), 64 * 1024, &bladPliku);
    // ENOENT alone means there is no file. One that exists but cannot be read, or is too big,
    // counts as present and stops with an error, so its settings are not dropped in silence.
    jest = tresc || bladPliku.kod != ENOENT;
    if (!tresc) {
        if (!jest) return true;
        return blad_(blad, std::string(plikOpcjiMqtt) +
                               (bladPliku.kod == EFBIG ? ": plik jest za duży" : ": " + bladPliku.opis()));
    }

    int numer = 0;
    for (const std::string_view wiersz : wiersze(*tresc)) {
        const std::string_view linia = przytnij(wiersz);
        // Counted before blank and comment lines are skipped, so the number in a message is the
        // line an editor shows.
        ++numer;
        if (linia.empty() || linia.front() == '#') continue;
        // Written by hand on either system: UTF-8 as it is, anything else is the Windows code page.
        const std::string tekst = poprawneUtf8(linia) ? std::string(linia) : cp1250NaUtf8(linia);
        const std::string_view t = tekst;
        const auto odstep = t.find_first_of(" \t=");
        const std::string_view nazwa = t.substr(0, odstep);
        std::string_view wartosc = odstep == std::string_view::npos ? std::string_view{} : przytnij(t.substr(odstep + 1));
        // Declared outside the block because wartosc may point into it until ustawOpcjeMqtt has
        // copied the name.
        std::string pelna;
        if ((nazwa == "--mqtt-ca" || nazwa == "--mqtt-auth") && !wartosc.empty()) {
            pelna = wFolderze(folder, wartosc);
            wartosc = pelna;
        }
        std::string b;
        if (!ustawOpcjeMqtt(o, nazwa, wartosc, b))
            return blad_(blad, std::string(plikOpcjiMqtt) + ", wiersz " + std::to_string(numer) + ": " + b);
    }
    return true;
}

bool sprawdzOpcjeMqtt(const OpcjeMqtt& o, std::string& blad) {
    // The prefix has no flag of its own: it counts as given when it differs from "qd72", so this
    // literal must match the default in OpcjeMqtt.
    if (!o.wlaczone &&
        (!o.plikCa.empty() || !o.plikHasla.empty() || o.prefiks != "qd72" || !o.filtry.empty() || o.trzymanieUstawione))
        return blad_(blad, o.trzymanieUstawione ? "opcja --keep-sent wymaga --mqtt"
                                                : "opcje --mqtt-ca, --mqtt-topic i --mqtt-auth wymagają --mqtt");
    if (!o.tls && !o.plikCa.empty()) return blad_(blad, "--mqtt-ca wymaga adresu mqtts://");
    return true;
}

bool czytajHasloMqtt(const std::string& plik, HasloMqtt& h, std::string& blad) {
    BladPliku b;
    const auto tresc = czytajPlik(plik, 4096, &b);
    if (!tresc && b.kod == EFBIG) return blad_(blad, "--mqtt-auth: plik " + plik + " jest za duży");
    if (!tresc) return blad_(blad, "--mqtt-auth: nie można odczytać pliku " + plik + ": " + b.opis());
    std::vector<std::string_view> w = wiersze(*tresc);
    // Missing lines become empty views and further lines are cut, so w[0] and w[1] exist for any
    // file. An empty password is accepted, an empty user is not.
    w.resize(2);
    h.uzytkownik = std::string(w[0]);
    h.haslo = std::string(w[1]);
    if (h.uzytkownik.empty())
        return blad_(blad, "--mqtt-auth: w pierwszym wierszu pliku " + plik + " brak nazwy użytkownika");
    return true;
}

std::string adresMqtt(const OpcjeMqtt& o) {
    std::string s = o.tls ? "mqtts://" : "mqtt://";
    if (o.host.find(':') != std::string::npos) s.append("[").append(o.host).append("]");
    else s.append(o.host);
    return s.append(":").append(std::to_string(o.port));
}

}  // namespace qd72
