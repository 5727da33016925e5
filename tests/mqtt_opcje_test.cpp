// The MQTT options: one parser for the command line and for "qd72mqtt.txt".
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

#include "mqtt/opcje_mqtt.h"

namespace {

struct Opcja {
    std::string nazwa, wartosc;
};

struct Przypadek {
    const char* co;
    std::vector<Opcja> opcje;
    // Expected on success:
    bool tls;
    const char* host;
    int port;
    const char* prefiks;
    const char* ca;
    const char* haslo;
    // or the start of the reason (empty: success).
    const char* blad;
};

const std::vector<Przypadek>& przypadki() {
    static const std::vector<Przypadek> p = {
        {"plain, default port", {{"--mqtt", "mqtt://broker.example"}}, false, "broker.example", 1883, "qd72", "", "", ""},
        {"plain with port and prefix", {{"--mqtt", "mqtt://10.0.0.5:1884/"}, {"--mqtt-topic", "site7/qd72"}},
         false, "10.0.0.5", 1884, "site7/qd72", "", "", ""},
        {"TLS, default port, CA, auth",
         {{"--mqtt", "mqtts://broker"}, {"--mqtt-ca", "/etc/ca.pem"}, {"--mqtt-auth", "/etc/qd72/auth"}},
         true, "broker", 8883, "qd72", "/etc/ca.pem", "/etc/qd72/auth", ""},
        {"IPv6 with port", {{"--mqtt", "mqtt://[::1]:1999"}}, false, "::1", 1999, "qd72", "", "", ""},
        {"the highest port", {{"--mqtt", "mqtt://h:65535"}}, false, "h", 65535, "qd72", "", "", ""},
        {"the lowest port", {{"--mqtt", "mqtt://h:1"}}, false, "h", 1, "qd72", "", "", ""},
        {"port 0", {{"--mqtt", "mqtt://h:0"}}, false, "", 0, "", "", "", "--mqtt: zły numer portu"},
        {"port 65536", {{"--mqtt", "mqtt://h:65536"}}, false, "", 0, "", "", "", "--mqtt: zły numer portu"},
        {"port not a number", {{"--mqtt", "mqtt://h:18a3"}}, false, "", 0, "", "", "", "--mqtt: zły numer portu"},
        {"empty port", {{"--mqtt", "mqtt://h:"}}, false, "", 0, "", "", "", "--mqtt: brak numeru portu"},
        {"another scheme", {{"--mqtt", "http://h:1883"}}, false, "", 0, "", "", "", "--mqtt: adres ma postać"},
        {"no host", {{"--mqtt", "mqtt://:1883"}}, false, "", 0, "", "", "", "--mqtt: brak nazwy hosta"},
        {"a path", {{"--mqtt", "mqtt://h/x"}}, false, "", 0, "", "", "", "--mqtt: zła nazwa hosta"},
        {"CA without TLS", {{"--mqtt", "mqtt://h"}, {"--mqtt-ca", "/etc/ca.pem"}}, false, "", 0, "", "", "",
         "--mqtt-ca wymaga adresu mqtts://"},
        {"prefix with a wildcard", {{"--mqtt", "mqtt://h"}, {"--mqtt-topic", "a/+/b"}}, false, "", 0, "", "", "",
         "--mqtt-topic: prefiks nie może"},
        {"prefix with #", {{"--mqtt", "mqtt://h"}, {"--mqtt-topic", "a#"}}, false, "", 0, "", "", "",
         "--mqtt-topic: prefiks nie może"},
        {"topic without a broker", {{"--mqtt-topic", "x"}}, false, "", 0, "", "", "", "opcje --mqtt-ca, --mqtt-topic"},
        {"the later one counts", {{"--mqtt", "mqtt://a"}, {"--mqtt", "mqtt://b:2"}}, false, "b", 2, "qd72", "", "", ""},
        {"a loopback broker under a two-level prefix", {{"--mqtt", "mqtt://127.0.0.1:1883"}, {"--mqtt-topic", "a/b"}},
         false, "127.0.0.1", 1883, "a/b", "", "", ""},
    };
    return p;
}

void sprawdz(const Przypadek& p, bool ok, const qd72::OpcjeMqtt& o, const std::string& blad, const char* droga) {
    if (*p.blad != '\0') {
        EXPECT_FALSE(ok) << p.co << " (" << droga << ")";
        EXPECT_NE(blad.find(p.blad), std::string::npos) << p.co << " (" << droga << "): " << blad;
        return;
    }
    ASSERT_TRUE(ok) << p.co << " (" << droga << "): " << blad;
    EXPECT_TRUE(o.wlaczone) << p.co;
    EXPECT_EQ(o.tls, p.tls) << p.co << " (" << droga << ")";
    EXPECT_EQ(o.host, p.host) << p.co << " (" << droga << ")";
    EXPECT_EQ(o.port, p.port) << p.co << " (" << droga << ")";
    EXPECT_EQ(o.prefiks, p.prefiks) << p.co << " (" << droga << ")";
    EXPECT_EQ(o.plikCa, p.ca) << p.co << " (" << droga << ")";
    EXPECT_EQ(o.plikHasla, p.haslo) << p.co << " (" << droga << ")";
}

TEST(RecorderOptions, CommandLineAndFileGiveTheSame) {
    for (const Przypadek& p : przypadki()) {
        // Command line, with a word of another program's option around them.
        std::vector<std::string> slowa{"--folder", "/x"};
        for (const Opcja& o : p.opcje) {
            slowa.push_back(o.nazwa);
            slowa.push_back(o.wartosc);
        }
        slowa.push_back("--verbose");
        qd72::OpcjeMqtt z;
        std::string blad;
        bool ok = qd72::czytajArgumentyMqtt(slowa, z, blad) && qd72::sprawdzOpcjeMqtt(z, blad);
        sprawdz(p, ok, z, blad, "command line");
        if (ok) {
            EXPECT_EQ(slowa, (std::vector<std::string>{"--folder", "/x", "--verbose"})) << p.co;
        }

        // The same options as "--name=value".
        slowa = {"--folder", "/x"};
        for (const Opcja& o : p.opcje) slowa.push_back(o.nazwa + "=" + o.wartosc);
        slowa.push_back("--verbose");
        qd72::OpcjeMqtt zr;
        blad.clear();
        ok = qd72::czytajArgumentyMqtt(slowa, zr, blad) && qd72::sprawdzOpcjeMqtt(zr, blad);
        sprawdz(p, ok, zr, blad, "--name=value");
        if (ok) {
            EXPECT_EQ(slowa, (std::vector<std::string>{"--folder", "/x", "--verbose"})) << p.co;
        }

        // The file in a folder, one option per line, with a comment, a blank line and CR LF.
        QTemporaryDir dir;
        {
            std::ofstream f(dir.filePath(QStringLiteral("qd72mqtt.txt")).toStdString(), std::ios::binary);
            f << "# MQTT\r\n\r\n";
            for (const Opcja& o : p.opcje) f << o.nazwa << " " << o.wartosc << "\r\n";
        }
        qd72::OpcjeMqtt zp;
        bool jest = false;
        blad.clear();
        ok = qd72::czytajPlikMqtt(dir.path().toStdString(), zp, jest, blad) && qd72::sprawdzOpcjeMqtt(zp, blad);
        EXPECT_TRUE(jest);
        sprawdz(p, ok, zp, blad, "qd72mqtt.txt");
    }
}

TEST(RecorderOptions, FileDetails) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    qd72::OpcjeMqtt o;
    bool jest = true;
    std::string blad;
    EXPECT_TRUE(qd72::czytajPlikMqtt(folder, o, jest, blad)) << "no file is no error";
    EXPECT_FALSE(jest);
    EXPECT_FALSE(o.wlaczone);

    auto plik = [&](const std::string& tresc) {
        std::ofstream(folder + "/qd72mqtt.txt", std::ios::binary) << tresc;
        o = {};
        blad.clear();
        return qd72::czytajPlikMqtt(folder, o, jest, blad);
    };
    ASSERT_TRUE(plik("--mqtt=mqtts://h\n--mqtt-ca ca.pem\n  --mqtt-auth   hasla/mqtt  \n--mqtt-topic Zak\xB3\x61\x64/1"))
        << blad;
    EXPECT_EQ(o.plikCa, folder + "/ca.pem") << "a relative name lies in the file's folder";
    EXPECT_EQ(o.plikHasla, folder + "/hasla/mqtt");
    EXPECT_EQ(o.prefiks, "Zak\xC5\x82\x61\x64/1") << "a Windows-1250 line is read as such";
    ASSERT_TRUE(plik("--mqtt mqtt://h\n--mqtt-topic Zak\xC5\x82\x61\x64\n")) << blad;
    EXPECT_EQ(o.prefiks, "Zak\xC5\x82\x61\x64") << "a UTF-8 line stays";

    EXPECT_FALSE(plik("--mqtt mqtt://h\n--verbose\n"));
    EXPECT_EQ(blad, "qd72mqtt.txt, wiersz 2: nieznana opcja \"--verbose\"");
    EXPECT_FALSE(plik("--mqtt\n"));
    EXPECT_EQ(blad, "qd72mqtt.txt, wiersz 1: --mqtt: brak wartości");
}

// The hub reads many sites through one parser: with the filter flag its --mqtt-topic
// repeats and "+" stands for a whole level; without it (a recorder) wildcards stay refused,
// and --keep-sent is the recorder's alone.
TEST(RecorderOptions, HubFiltersAndKeepSent) {
    struct {
        const char* co;
        bool hub;
        std::vector<std::string> slowa;
        std::vector<std::string> filtry;  // expected with the hub
        int dni;                          // expected --keep-sent
        const char* blad;                 // start of the reason, empty: success
    } const przypadki[] = {
        {"two filters", true, {"--mqtt", "mqtt://h", "--mqtt-topic", "sites/+", "--mqtt-topic", "firma/+/x"},
         {"sites/+", "firma/+/x"}, 7, ""},
        {"a filter without +", true, {"--mqtt", "mqtt://h", "--mqtt-topic=sites/warszawa"}, {"sites/warszawa"}, 7, ""},
        {"+ alone as the whole filter", true, {"--mqtt", "mqtt://h", "--mqtt-topic", "+"}, {"+"}, 7, ""},
        {"+ inside a level", true, {"--mqtt", "mqtt://h", "--mqtt-topic", "sites/a+"}, {}, 7,
         "--mqtt-topic: \"+\" zastępuje tylko cały poziom"},
        {"# in a filter", true, {"--mqtt", "mqtt://h", "--mqtt-topic", "sites/#"}, {}, 7, "--mqtt-topic: filtr nie może"},
        {"$ in front", true, {"--mqtt", "mqtt://h", "--mqtt-topic", "$share/g/sites/+"}, {}, 7,
         "--mqtt-topic: filtr nie może"},
        {"an empty level", true, {"--mqtt", "mqtt://h", "--mqtt-topic", "sites//+"}, {}, 7, "--mqtt-topic: pusty poziom"},
        {"a trailing slash", true, {"--mqtt", "mqtt://h", "--mqtt-topic", "sites/+/"}, {}, 7, "--mqtt-topic: pusty poziom"},
        {"a filter without a broker", true, {"--mqtt-topic", "sites/+"}, {}, 7, "opcje --mqtt-ca, --mqtt-topic"},
        {"--keep-sent is not the hub's", true, {"--mqtt", "mqtt://h", "--keep-sent", "3"}, {}, 7,
         "--keep-sent: opcja rejestratora"},
        {"a recorder still refuses +", false, {"--mqtt", "mqtt://h", "--mqtt-topic", "sites/+"}, {}, 7,
         "--mqtt-topic: prefiks nie może"},
        {"keep sent 0 days", false, {"--mqtt", "mqtt://h", "--keep-sent", "0"}, {}, 0, ""},
        {"keep sent 3650 days", false, {"--mqtt", "mqtt://h", "--keep-sent=3650"}, {}, 3650, ""},
        {"keep sent 3651 days", false, {"--mqtt", "mqtt://h", "--keep-sent", "3651"}, {}, 7,
         "--keep-sent: liczba dni od 0 do 3650"},
        {"keep sent -1", false, {"--mqtt", "mqtt://h", "--keep-sent", "-1"}, {}, 7, "--keep-sent: liczba dni"},
        {"keep sent 1.5", false, {"--mqtt", "mqtt://h", "--keep-sent", "1.5"}, {}, 7, "--keep-sent: liczba dni"},
        {"keep sent without a broker", false, {"--keep-sent", "2"}, {}, 2, "opcja --keep-sent wymaga --mqtt"},
    };
    for (const auto& p : przypadki) {
        qd72::OpcjeMqtt o;
        o.filtr = p.hub;
        std::vector<std::string> slowa = p.slowa;
        std::string blad;
        const bool ok = qd72::czytajArgumentyMqtt(slowa, o, blad) && qd72::sprawdzOpcjeMqtt(o, blad);
        if (*p.blad != '\0') {
            EXPECT_FALSE(ok) << p.co;
            EXPECT_EQ(blad.rfind(p.blad, 0), 0u) << p.co << ": " << blad;
            continue;
        }
        ASSERT_TRUE(ok) << p.co << ": " << blad;
        EXPECT_EQ(o.filtry, p.filtry) << p.co;
        EXPECT_EQ(o.prefiks, "qd72") << p.co << ": a filter is no prefix";
        EXPECT_EQ(o.trzymajWyslaneDni, p.dni) << p.co;
    }
}

TEST(RecorderOptions, SecretsStayOutOfTheCommandLineAndMessages) {
    std::vector<std::string> slowa{"--mqtt", "mqtt://jan:tajne123@broker:1883"};
    qd72::OpcjeMqtt o;
    std::string blad;
    EXPECT_FALSE(qd72::czytajArgumentyMqtt(slowa, o, blad));
    EXPECT_EQ(blad.find("tajne123"), std::string::npos) << blad;
    EXPECT_NE(blad.find("--mqtt-auth"), std::string::npos) << blad;

    slowa = {"--mqtt"};
    EXPECT_FALSE(qd72::czytajArgumentyMqtt(slowa, o, blad));
    EXPECT_EQ(blad, "--mqtt: brak wartości");
}

TEST(RecorderOptions, PasswordFile) {
    QTemporaryDir dir;
    const std::string plik = dir.filePath(QStringLiteral("auth")).toStdString();
    struct {
        const char* tresc;
        bool ok;
        const char* uzytkownik;
        const char* haslo;
    } const przypadki[] = {
        {"jan\nhas\xC5\x82o z odstępem \n", true, "jan", "has\xC5\x82o z odstępem "},
        {"jan\r\ntajne\r\n", true, "jan", "tajne"},
        {"jan\ntajne", true, "jan", "tajne"},
        {"jan\n", true, "jan", ""},
        {"\ntajne\n", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& p : przypadki) {
        std::ofstream(plik, std::ios::binary) << p.tresc;
        qd72::HasloMqtt h;
        std::string blad;
        EXPECT_EQ(qd72::czytajHasloMqtt(plik, h, blad), p.ok) << p.tresc;
        if (p.ok) {
            EXPECT_EQ(h.uzytkownik, p.uzytkownik);
            EXPECT_EQ(h.haslo, p.haslo);
        } else {
            EXPECT_EQ(blad.find("tajne"), std::string::npos) << blad;
        }
    }
    std::ofstream(plik, std::ios::binary) << "jan\n" << std::string(5000, 'x') << "\n";
    qd72::HasloMqtt h;
    std::string blad;
    EXPECT_FALSE(qd72::czytajHasloMqtt(plik, h, blad)) << "no password file is that large";
    EXPECT_FALSE(qd72::czytajHasloMqtt(plik + ".nie", h, blad));
    EXPECT_NE(blad.find("nie można odczytać"), std::string::npos) << blad;
}

}  // namespace
