// Zeroing: new zeros in memory and the rewrite of the "S_C" rows.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sensors/lista.h"
#include "sensors/przypisanie.h"
#include "sensors/zerowanie.h"
#include "sensors_pomoc.h"
#include <regex>
#include <sstream>

using namespace qd72;
using namespace qd72::test;

namespace {

const std::string typ = "Type\tczujnik przemieszcze\xF1 tr\xF3josiowy\r\n";  // Windows-1250
const std::string reszta = "Chanel  L1\tL2 L3\r\nInput 3 4 5\r\n";
const std::string stareSC = "S_C   0.1\t0.2  0.3 stare\r\n";
const std::string koniec = "s_b 1 2 3\r\nNote \xA3ukasz\r\n";

}  // namespace

TEST(ZerujWPamieci, TakesEveryReadingThatConverts) {
    TQD72 m;
    m.kanaly[1].strWart = "-2.5";  // poprawny 0: zeroed in memory all the same
    m.kanaly[2].strWart = "abc";
    m.kanaly[2].zero = 7.0f;
    m.kanaly[3].zero = 3.0f;       // no reading at all
    m.kanaly[127].strWart = "1e1";
    m.kanaly[127].plikCzujnika = "brak.txt";
    Okna o;
    FolderCzujnikow f;
    EXPECT_TRUE(zerujCzujniki(m, o.czujniki, f.tekst()).zapisane);
    EXPECT_EQ(m.kanaly[1].zero, -2.5f);
    EXPECT_EQ(m.kanaly[1].strZero, "-2.5");
    EXPECT_EQ(m.kanaly[2].zero, 7.0f);
    EXPECT_EQ(m.kanaly[2].strZero, "");
    EXPECT_EQ(m.kanaly[3].zero, 3.0f);
    EXPECT_EQ(m.kanaly[127].zero, 10.0f);
    EXPECT_TRUE(o.komunikaty.empty());  // no record with poprawny 1: no file touched
}

TEST(ZapiszParametr, RewritesTheColumnThatTheSelectorGives) {
    struct Przypadek { const char* selektor; std::string sc; const char* tylkoWPamieci; };
    const Przypadek tabela[] = {
        {",Y", "S_C 0.1 -2.5 0.3\r\n", ""},
        {",Z", "S_C 0.1 0.2 -2.5\r\n", ""},
        {",X", "S_C -2.5 0.2 0.3\r\n", ""},
        {"", "S_C -2.5 0.2 0.3\r\n", ""},
        // Outside the table: the file keeps its content, and the operator is told.
        {",L2", stareSC, "Zero tylko w pamięci, plik bez zmian (kolumna spoza tabeli): L2 (czujnik.txt,L2)"},
    };
    for (const auto& p : tabela) {
        FolderCzujnikow f;
        f.zapisz("czujnik.txt", typ + reszta + stareSC + koniec);
        TQD72 m;
        auto& k = m.kanaly[4];
        k.etykieta = "L2";
        k.strWart = "-2.5";
        k.poprawny = 1;
        k.plikCzujnika = std::string("czujnik.txt") + p.selektor;
        Okna o;
        const WynikZerowania w = zerujCzujniki(m, o.czujniki, f.tekst());
        EXPECT_TRUE(w.zapisane) << p.selektor;
        EXPECT_EQ(tekstZerTylkoWPamieci(w), p.tylkoWPamieci);
        EXPECT_EQ(k.zero, -2.5f);
        EXPECT_EQ(f.czytaj("czujnik.txt"), typ + reszta + p.sc + koniec) << p.selektor;
        EXPECT_FALSE(f.jest(plikTymczasowy));
        EXPECT_TRUE(o.komunikaty.empty());
    }
}

TEST(ZapiszParametr, LinesComeOutWholeWithCrLf) {
    FolderCzujnikow f;
    const std::string dlugie(49, '7');
    f.zapisz("f.txt",
             "Chanel L1 L2\n"
             "S_C 0.1 0.2\n"
             "S_Cx 5\r\n"                     // the key must be followed by a blank
             "S_C 7 8 9 10 11\n"              // words after the fourth are dropped
             "S_C " + dlugie + " 1\n"         // over-long word: left as it is
             "a\rb\r\n"                       // a lone CR is no line end
             "\n"
             "s_b 1");                        // no line end
    f.zapisz(plikTymczasowy, "left over");
    Okna o;
    EXPECT_TRUE(o.czujniki.zapiszParametr("S_C", "1.5", "f.txt,2", f.tekst()));
    EXPECT_EQ(f.czytaj("f.txt"), "Chanel L1 L2\r\n"
                                 "S_C 0.1 1.5\r\n"
                                 "S_Cx 5\r\n"
                                 "S_C 7 1.5 9\r\n"
                                 "S_C " + dlugie + " 1\r\n"
                                 "a\rb\r\n"
                                 "\r\n"
                                 "s_b 1\r\n");
    EXPECT_FALSE(f.jest(plikTymczasowy));
}

// Zeroing writes a file back in the encoding it was read in: a UTF-8 file stays UTF-8 (its
// BOM too), and every line but the key's keeps its bytes, a character Windows-1250 lacks
// included.
TEST(ZapiszParametr, AFileKeepsItsEncodingAndItsOtherLinesTheirBytes) {
    struct Przypadek {
        const char* opis;
        std::string poczatek, koniec;  // around the S_C row
    } const tabela[] = {
        {"UTF-8 with a BOM", "\xEF\xBB\xBF" "Type czujnik \xE6\xB8\xA9\xE5\xBA\xA6 \xC2\xB1" "0.5 \xC2\xB0" "C\r\nChanel L1 L2 L3\r\n",
         "Jednostka \xC2\xB0" "C k\xCE\xA9 mm\r\nNote \xC5\x81ukasz\r\n"},
        {"UTF-8", "Chanel L1 L2 L3\r\n", "Jednostka \xC2\xB5m/m mm mm\r\n"},
        {"UTF-8 with a BOM right before the S_C row", "\xEF\xBB\xBF", "Chanel L1 L2 L3\r\nJednostka \xC2\xB0" "C\r\n"},
        {"Windows-1250", typ + reszta, "Jednostka \xB0" "C mm mm\r\n" + koniec},
    };
    for (const Przypadek& p : tabela) {
        SCOPED_TRACE(p.opis);
        FolderCzujnikow f;
        f.zapisz("czujnik.txt", p.poczatek + "S_C 0.1 0.2 0.3\r\n" + p.koniec);
        Okna o;
        EXPECT_TRUE(o.czujniki.zapiszParametr("S_C", "-2.5", "czujnik.txt,Y", f.tekst()));
        EXPECT_EQ(f.czytaj("czujnik.txt"), p.poczatek + "S_C 0.1 -2.5 0.3\r\n" + p.koniec);
    }
}

TEST(ZapiszParametr, OneValueRowKeepsServingTheOtherColumns) {
    struct Przypadek {
        const char* chanel;  // the file's "Chanel" row
        const char* wpis;
        const char* sc;
    } tabela[] = {
        {"", "f.txt,V", "S_C 0.5 -1 0.5\r\n"},
        {"", "f.txt,3", "S_C 0.5 0.5 -1\r\n"},
        {"", "f.txt", "S_C -1\r\n"},
        {"Chanel L1\r\n", "f.txt", "S_C -1\r\n"},                 // one column: stays one value
        {"Chanel X Y Z\r\n", "f.txt,X", "S_C -1 0.5 0.5\r\n"},    // several: column 1 too
        {"Chanel X Y\r\n", "f.txt", "S_C -1 0.5 0.5\r\n"},
    };
    for (const auto& p : tabela) {
        SCOPED_TRACE(std::string(p.chanel) + p.wpis);
        FolderCzujnikow f;
        f.zapisz("f.txt", std::string(p.chanel) + "S_C 0.5\r\n");
        Okna o;
        EXPECT_TRUE(o.czujniki.zapiszParametr("S_C", "-1", p.wpis, f.tekst()));
        EXPECT_EQ(f.czytaj("f.txt"), std::string(p.chanel) + p.sc);
    }
}

TEST(ZapiszParametr, ALinkedFileKeepsItsLinkAndItsTargetIsRewritten) {
    FolderCzujnikow f;
    fs::create_directory(f.sciezka() / "wspolne");
    f.zapisz("wspolne/czujnik.txt", plikTrzech);
    fs::create_symlink("wspolne/czujnik.txt", f.sciezka() / "czujnik.txt");
    Okna o;
    EXPECT_TRUE(o.czujniki.zapiszParametr("S_C", "-2.5", "czujnik.txt,Y", f.tekst()));
    EXPECT_TRUE(fs::is_symlink(f.sciezka() / "czujnik.txt"));
    EXPECT_EQ(f.czytaj("wspolne/czujnik.txt"), "Chanel L1 L2 L3\r\nInput 3 4 5\r\nS_C 0.1 -2.5 0.3\r\ns_b 1 2 3\r\n");
    EXPECT_FALSE(f.jest(plikTymczasowy));
    EXPECT_FALSE(f.jest("wspolne/newparametercreate.tmp"));
}

TEST(ZapiszParametr, FailureLeavesTheFileAsItWas) {
    const std::string tresc = typ + reszta + stareSC + koniec;
    struct Przypadek {
        const char* nazwa;
        const char* wpis;
        std::function<void(FolderCzujnikow&, MojSensors&)> przygotuj;
    };
    const Przypadek tabela[] = {
        {"fault between writing and renaming", "czujnik.txt,Y",
         [&](FolderCzujnikow&, MojSensors& c) {
             c.ustawPrzedZamiana([&](const fs::path& tmp) {
                 // The new content is already on disk in the temporary file.
                 std::ifstream in(tmp, std::ios::binary);
                 const std::string nowa{std::istreambuf_iterator<char>(in), {}};
                 EXPECT_NE(nowa.find("S_C 0.1 -2.5 0.3\r\n"), std::string::npos);
                 return false;
             });
         }},
        {"read-only file", "czujnik.txt,Y",
         [](FolderCzujnikow& f, MojSensors&) {
             fs::permissions(f.sciezka() / "czujnik.txt", fs::perms::owner_read | fs::perms::group_read);
         }},
        {"temporary name taken by a folder", "czujnik.txt,Y",
         [](FolderCzujnikow& f, MojSensors&) {
             fs::create_directory(f.sciezka() / plikTymczasowy);
             std::ofstream(f.sciezka() / plikTymczasowy / "x") << "x";
         }},
        {"entry naming a folder", "katalog,Y",
         [](FolderCzujnikow& f, MojSensors&) { fs::create_directory(f.sciezka() / "katalog"); }},
        {"missing file", "brak.txt,Y", [](FolderCzujnikow&, MojSensors&) {}},
        {"entry naming the temporary file", "newparametercreate.tmp,Y",
         [&](FolderCzujnikow& f, MojSensors&) { f.zapisz(plikTymczasowy, tresc); }},
    };
    for (const auto& p : tabela) {
        FolderCzujnikow f;
        f.zapisz("czujnik.txt", tresc);
        Okna o;
        p.przygotuj(f, o.czujniki);
        EXPECT_FALSE(o.czujniki.zapiszParametr("S_C", "-2.5", p.wpis, f.tekst())) << p.nazwa;
        ASSERT_EQ(o.komunikaty.size(), 1u) << p.nazwa;
        EXPECT_EQ(o.komunikaty[0].tekst, "Save error...");
        EXPECT_EQ(o.komunikaty[0].tytul, "Error");
        EXPECT_EQ(o.komunikaty[0].przyciski, Przyciski::Ok);
        EXPECT_EQ(f.czytaj("czujnik.txt"), tresc) << p.nazwa;
        if (fs::is_directory(f.sciezka() / plikTymczasowy)) continue;  // not ours to remove
        EXPECT_EQ(f.jest(plikTymczasowy), std::string(p.wpis).rfind("newparametercreate", 0) == 0) << p.nazwa;
    }
}

// A folder the user may not write to. Permission bits do not stop root, so as root the
// rewrite runs as nobody, in a child process, with the folder open to read for all.
TEST(ZapiszParametr, ReadOnlyFolder) {
    const passwd* nikt = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (::geteuid() == 0 && nikt == nullptr) GTEST_SKIP() << "no user nobody to write as";
    const uid_t uid = nikt ? nikt->pw_uid : ::geteuid();
    const gid_t gid = nikt ? nikt->pw_gid : ::getegid();
    FolderCzujnikow f;
    f.zapisz("czujnik.txt", plikTrzech);
    fs::permissions(f.sciezka() / "czujnik.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read | fs::perms::others_read);
    fs::permissions(f.sciezka(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    int rura[2];
    ASSERT_EQ(::pipe(rura), 0);
    const pid_t dziecko = ::fork();
    ASSERT_GE(dziecko, 0);
    if (dziecko == 0) {
        ::close(rura[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                                 ::setresuid(uid, uid, uid) != 0))
            ::_exit(3);
        // What the caller learns: the result, then the text of every box shown.
        Okna o;
        std::string raport = o.czujniki.zapiszParametr("S_C", "-2.5", "czujnik.txt,Y", f.tekst()) ? "1\n" : "0\n";
        for (const Komunikat& k : o.komunikaty) raport += k.tekst + "\n";
        const bool wyslany = ::write(rura[1], raport.data(), raport.size()) == static_cast<ssize_t>(raport.size());
        ::_exit(wyslany ? 0 : 4);
    }
    ::close(rura[1]);
    std::string raport;
    char bufor[256];
    for (ssize_t n; (n = ::read(rura[0], bufor, sizeof bufor)) > 0;) raport.append(bufor, static_cast<std::size_t>(n));
    ::close(rura[0]);
    int stan = 0;
    ASSERT_EQ(::waitpid(dziecko, &stan, 0), dziecko);
    ASSERT_TRUE(WIFEXITED(stan) && WEXITSTATUS(stan) == 0) << "child status " << stan;
    EXPECT_EQ(raport, "0\nSave error...\n");
    EXPECT_EQ(f.czytaj("czujnik.txt"), plikTrzech);
    std::vector<std::string> pliki;
    for (const auto& e : fs::directory_iterator(f.sciezka())) pliki.push_back(e.path().filename().string());
    EXPECT_EQ(pliki, std::vector<std::string>{"czujnik.txt"});  // nothing half-written left
}

TEST(ZapiszZera, AFailingRecordDoesNotStopTheOthers) {
    FolderCzujnikow f;
    f.zapisz("trzy.txt", plikTrzech);
    TQD72 m;
    const std::tuple<std::size_t, const char*, const char*> kanaly[] = {
        {3, "brak.txt", "9"}, {4, "trzy.txt,Y", "-2.5"}, {5, "trzy.txt,Z", "7"}};
    for (const auto& [n, wpis, wart] : kanaly) {
        m.kanaly[n].plikCzujnika = wpis;
        m.kanaly[n].strWart = wart;
        m.kanaly[n].poprawny = 1;
    }
    Okna o;
    EXPECT_FALSE(zerujCzujniki(m, o.czujniki, f.tekst()).zapisane);
    ASSERT_EQ(o.komunikaty.size(), 1u);
    EXPECT_EQ(o.komunikaty[0].tekst, "Save error...");
    EXPECT_EQ(f.czytaj("trzy.txt"), "Chanel L1 L2 L3\r\nInput 3 4 5\r\nS_C 0.1 -2.5 7\r\ns_b 1 2 3\r\n");
}

// Step 3 writes only what step 2 took: a record whose reading did not convert keeps its
// file, whatever its flag and its old zero text say; a reading too long for the file's
// word is written as the same number in a form the reader takes back.
TEST(ZapiszZera, WritesOnlyTheZerosItTookInAFormTheReaderAccepts) {
    FolderCzujnikow f;
    f.zapisz("a.txt", "Chanel L1\r\nInput 1\r\nS_C 0.1\r\ns_b 1\r\n");
    f.zapisz("b.txt", "Chanel L2\r\nInput 2\r\nS_C 0.2\r\ns_b 1\r\n");
    TQD72 m;
    auto& a = m.kanaly[1];
    a.plikCzujnika = "a.txt";
    a.strWart = std::string(50, '0') + "1.5";  // 53 characters
    a.poprawny = 1;
    auto& b = m.kanaly[2];
    b.plikCzujnika = "b.txt";
    b.strWart = "abc";     // did not convert
    b.strZero = "0.3 0.4"; // stale
    b.poprawny = 1;
    Okna o;
    EXPECT_TRUE(zerujCzujniki(m, o.czujniki, f.tekst()).zapisane);
    EXPECT_EQ(a.zero, 1.5f);
    EXPECT_EQ(f.czytaj("a.txt"), "Chanel L1\r\nInput 1\r\nS_C 1.5\r\ns_b 1\r\n");
    EXPECT_EQ(f.czytaj("b.txt"), "Chanel L2\r\nInput 2\r\nS_C 0.2\r\ns_b 1\r\n");
    EXPECT_EQ(o.czujniki.czytajParametr("S_C", "a.txt", f.tekst()), "1.5");
}

// A three-axis sensor's files change together or not at all: every copy is on disk before
// the first is renamed. The zeroing log gets one line per change before the files change,
// so a zeroing cut short can be seen and undone by hand.
TEST(ZapiszZera, AllFilesChangeTogetherAndTheLogSaysWhatChanges) {
    FolderCzujnikow f;
    TQD72 m;
    const char* osie[] = {"X", "Y", "Z"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string plik = std::string("os_") + osie[i] + ".txt";
        f.zapisz(plik, "Chanel L" + std::to_string(4 + i) + "\r\nS_C 0." + std::to_string(i + 1) + "\r\n");
        m.kanaly[4 + i].etykieta = "L" + std::to_string(4 + i);
        m.kanaly[4 + i].plikCzujnika = plik;
        m.kanaly[4 + i].strWart = std::to_string(i + 7) + ".5";
        m.kanaly[4 + i].poprawny = 1;
    }
    const fs::path dziennik = f.sciezka() / "zerowanie.log";
    Okna o;
    int zamian = 0;
    o.czujniki.ustawPrzedZamiana([&](const fs::path&) {
        // Every copy is on disk before any file is replaced.
        for (const char* os : osie) EXPECT_TRUE(f.jest(std::string(".os_") + os + ".txt.tmp"));
        return ++zamian < 3;  // the third one fails
    });
    EXPECT_FALSE(zerujCzujniki(m, o.czujniki, f.tekst(), dziennik).zapisane);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.czytaj(std::string("os_") + osie[i] + ".txt"),
                  "Chanel L" + std::to_string(4 + i) + "\r\nS_C 0." + std::to_string(i + 1) + "\r\n");
        EXPECT_FALSE(f.jest(std::string(".os_") + osie[i] + ".txt.tmp"));
    }
    ASSERT_EQ(o.komunikaty.size(), 1u);
    EXPECT_EQ(o.komunikaty[0].tekst, "Save error...");

    o.czujniki.ustawPrzedZamiana({});
    EXPECT_TRUE(zerujCzujniki(m, o.czujniki, f.tekst(), dziennik).zapisane);
    EXPECT_EQ(f.czytaj("os_Z.txt"), "Chanel L6\r\nS_C 9.5\r\n");
    // Per change: time, file, key and column, label, old -> new; and the failed try before.
    std::vector<std::string> linie;
    std::istringstream in(f.czytaj("zerowanie.log"));
    for (std::string l; std::getline(in, l);) linie.push_back(l);
    ASSERT_EQ(linie.size(), 7u);
    EXPECT_NE(linie[3].find("zerowanie nieudane"), std::string::npos) << linie[3];
    EXPECT_TRUE(std::regex_match(linie[4], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d os_X\.txt S_C kolumna 1 \(L4\): 0\.1 -> 7\.5\r)")))
        << linie[4];
    EXPECT_NE(linie[6].find("os_Z.txt S_C kolumna 1 (L6): 0.3 -> 9.5"), std::string::npos) << linie[6];
}

// Each sensor set is zeroed from the last values of its own logger: the shared files from
// the logger whose frame brought the reading, a logger's own folder from that logger. The
// log names the logger of each change; the files of all sets change together or not at all,
// and rows the zeroing does not write (the unit) stay as they were.
TEST(ZapiszZera, EachSetFromItsOwnLoggerAllFilesTogether) {
    FolderCzujnikow f;
    const std::string wspolny = "Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 1\r\nJednostka mm\r\n";
    const std::string wlasny = "Chanel L1\r\nInput 1\r\nS_C 0.5\r\ns_b 2\r\nJednostka \xB0" "C\r\n";
    f.zapisz("wspolny.txt", wspolny);
    fs::create_directory(f.sciezka() / "QD72B");
    f.zapisz("QD72B/wlasny.txt", wlasny);
    Okna o;
    TQD72 m;
    przypiszCzujniki(m, listaCzujnikow(f.tekst()), f.tekst(), o.czujniki, o.status());
    for (const std::string& system : folderyLoggerow(f.tekst())) {
        const std::string podfolder = f.tekst() + "/" + system;
        przypiszCzujniki(m.kanalyWlasne(system), listaCzujnikow(podfolder), podfolder, o.czujniki, o.status());
    }
    ASSERT_TRUE(o.statusy.empty());
    m.parsujRamke("QD72B 00:00:01 L1 2.5 < >", true);
    m.parsujRamke("QD72A 00:00:01 L1 1.5 < >", true);

    const fs::path dziennik = f.sciezka() / "zerowanie.log";
    int zamian = 0;
    o.czujniki.ustawPrzedZamiana([&](const fs::path&) { return ++zamian < 2; });  // the second file fails
    EXPECT_FALSE(zerujCzujniki(m, o.czujniki, f.tekst(), dziennik).zapisane);
    EXPECT_EQ(f.czytaj("wspolny.txt"), wspolny);
    EXPECT_EQ(f.czytaj("QD72B/wlasny.txt"), wlasny);

    o.czujniki.ustawPrzedZamiana({});
    EXPECT_TRUE(zerujCzujniki(m, o.czujniki, f.tekst(), dziennik).zapisane);
    EXPECT_EQ(f.czytaj("wspolny.txt"), "Chanel L1\r\nInput 1\r\nS_C 1.5\r\ns_b 1\r\nJednostka mm\r\n");
    EXPECT_EQ(f.czytaj("QD72B/wlasny.txt"), "Chanel L1\r\nInput 1\r\nS_C 2.5\r\ns_b 2\r\nJednostka \xB0" "C\r\n");
    EXPECT_EQ(m.kanaly[1].zero, 1.5f);
    EXPECT_EQ(m.kanalyWlasneSystemu("QD72B")->at(1).zero, 2.5f);

    std::vector<std::string> linie;
    std::istringstream in(f.czytaj("zerowanie.log"));
    for (std::string l; std::getline(in, l);) linie.push_back(l);
    ASSERT_EQ(linie.size(), 5u);
    EXPECT_NE(linie[2].find("zerowanie nieudane"), std::string::npos) << linie[2];
    EXPECT_NE(linie[3].find(" wspolny.txt S_C kolumna 1 (L1, QD72A): 0 -> 1.5"), std::string::npos) << linie[3];
    EXPECT_NE(linie[4].find(" QD72B/wlasny.txt S_C kolumna 1 (L1, QD72B): 0.5 -> 2.5"), std::string::npos) << linie[4];
}
