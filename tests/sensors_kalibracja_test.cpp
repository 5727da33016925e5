// Calibration of single channels: edits of a bound channel's zero, scale and unit in its
// sensor file, the zeroing of chosen channels, the log, and a save cut short.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "sensors/kalibracja.h"
#include "sensors/lista.h"
#include "sensors/przypisanie.h"
#include "sensors/zerowanie.h"
#include "sensors_pomoc.h"

using namespace qd72;
using namespace qd72::test;

namespace {

using Pliki = std::map<std::string, std::string>;

// The sensor files of folder bound as at start-up: the shared set and each logger's own folder.
void przypisz(TQD72& m, Okna& o, const std::string& folder) {
    // The shared set goes into the channels of m itself; the loop below binds each logger's folder
    // into that logger's own table, found by the folder's name. A file in QD72B thus never lands
    // in the shared channels.
    przypiszCzujniki(m, listaCzujnikow(folder), folder, o.czujniki, o.status());
    for (const std::string& system : folderyLoggerow(folder)) {
        const std::string podfolder = folder + "/" + system;
        przypiszCzujniki(m.kanalyWlasne(system), listaCzujnikow(podfolder), podfolder, o.czujniki, o.status());
    }
}

// A folder of sensor files, bound.
struct Zestaw {
    FolderCzujnikow f;
    Okna o;
    TQD72 m;
    // Writes the files first and binds them last, so that on return the memory agrees with the
    // disk. Tests that need a difference between the two make it afterwards.
    explicit Zestaw(const Pliki& pliki) {
        for (const auto& [nazwa, tresc] : pliki) {
            // Only the part before the first slash is created, so a name may have one folder
            // level, as in "QD72B/t.txt".
            if (const auto ukosnik = nazwa.find('/'); ukosnik != std::string::npos)
                fs::create_directories(f.sciezka() / nazwa.substr(0, ukosnik));
            f.zapisz(nazwa, tresc);
        }
        przypisz(m, o, f.tekst());
    }
    // The log lies in the sensor folder itself, so once written it appears in listaCzujnikow next
    // to the sensor files.
    fs::path dziennik() const { return f.sciezka() / "qd72zerowanie.txt"; }
    std::vector<std::string> linieDziennika() const {
        std::vector<std::string> linie;
        std::istringstream in(f.czytaj("qd72zerowanie.txt"));
        // Splitting at LF leaves the CR on every line, which is why a pattern for a whole line has
        // to end in \r.
        for (std::string l; std::getline(in, l);) linie.push_back(l);
        return linie;
    }
    // baza is the image of the files the edits were made against. It must be taken before anything
    // else touches the folder, since the save refuses a file that no longer matches it.
    WynikKalibracji kalibruj(const ObrazCzujnikow& baza, const std::vector<ZmianaKalibracji>& zmiany) {
        return kalibrujCzujniki(m, baza, zmiany, o.czujniki, dziennik(), "Jan Kowalski");
    }
};

const KluczKalibracji zero = KluczKalibracji::zero;
const KluczKalibracji skala = KluczKalibracji::skala;
const KluczKalibracji jednostka = KluczKalibracji::jednostka;

// 249 characters, the longest line the format has, of short words.
const std::string dlugiS_C = [] {
    // Starts with 13 characters, grows by ten to 243, and the last six make 249. One more digit in
    // the value, 0.1 to 0.15, makes 250. The filler words are short because a word over 48
    // characters would stop the row from matching at all.
    std::string w = "S_C 0.1 uwaga";
    while (w.size() < 243) w += " xxxxxxxxx";
    return w + " xxxxx";
}();

}  // namespace

// Each row binds its files, takes their image, may change the disk, saves, and then compares the
// files, the memory and the log. After a successful save the files are bound again from scratch,
// so memory and disk cannot drift apart unnoticed.
TEST(Kalibracja, ATableOfEdits) {
    struct Pamiec {
        // An empty system means the shared set; a name such as QD72B means that logger's own
        // table.
        std::string system;
        // The channel's number is also its place in the table: L4 is record 4.
        std::size_t rekord;
        float zero, mnoznik;
        // In memory the unit is in Windows-1250, whatever the file's encoding: an edit of
        // "\xC2\xB0" "F" is expected here as "\xB0" "F".
        const char* jednostka;
    };
    struct Przypadek {
        const char* opis;
        Pliki przed;
        std::vector<ZmianaKalibracji> zmiany;
        Pliki po;                 // the files after the save, every one of them
        // Also decides what the log must hold: a row with a text here expects no log line.
        const char* blad;         // what the operator is told; empty: saved
        std::vector<Pamiec> pamiec;
        // Runs between taking the image and saving, in place of another program writing to the
        // folder; left empty where nothing interferes.
        std::function<void(FolderCzujnikow&)> wMiedzyczasie;
    };
    // An empty file named "trzy.txt,L2" only serves as an entry that binds column L2 of trzy.txt.
    // When that one channel is edited, a single S_C value shared by three columns must become
    // three, "0.5 -1 0.5"; replacing the lone 0.5 would have moved the zero of L1 and L3 too.
    const Przypadek tabela[] = {
        {"a good value: only its bytes change, the row's spacing, tab and comment stay",
         {{"t.txt", "Type\tPt100  czujnik\r\nChanel L1\r\nInput 1\r\nS_C   0.25\t# stare\r\ns_b 1\r\n"}},
         {{{"", 1}, zero, "-1.5", ""}},
         {{"t.txt", "Type\tPt100  czujnik\r\nChanel L1\r\nInput 1\r\nS_C   -1.5\t# stare\r\ns_b 1\r\n"}},
         "",
         {{"", 1, -1.5f, 1.0f, ""}}, {}},
        {"a bad number",
         {{"t.txt", "Chanel L1\r\nInput 1\r\nS_C 0.25\r\ns_b 1\r\n"}},
         {{{"", 1}, skala, "2x", ""}},
         {{"t.txt", "Chanel L1\r\nInput 1\r\nS_C 0.25\r\ns_b 1\r\n"}},
         "L1, s_b: '2x' nie jest liczbą",
         {{"", 1, 0.25f, 1.0f, ""}}, {}},
        {"a comma decimal is no number, as binding has it",
         {{"t.txt", "Chanel L1\r\nInput 1\r\nS_C 0.25\r\ns_b 1\r\n"}},
         {{{"", 1}, zero, "0,5", ""}},
         {{"t.txt", "Chanel L1\r\nInput 1\r\nS_C 0.25\r\ns_b 1\r\n"}},
         "L1, S_C: '0,5' nie jest liczbą: część dziesiętną oddziela kropka (0.5, nie 0,5)",
         {{"", 1, 0.25f, 1.0f, ""}}, {}},
        {"a one-value S_C row is spelled out; column 2 by its Chanel label, which no zeroing selector names",
         {{"trzy.txt", "Chanel L1 L2 L3\r\nInput 1 2 3\r\nS_C 0.5\r\ns_b 1 2 3\r\n"},
          {"trzy.txt,L2", ""}},
         {{{"", 2}, zero, "-1", ""}},
         {{"trzy.txt", "Chanel L1 L2 L3\r\nInput 1 2 3\r\nS_C 0.5 -1 0.5\r\ns_b 1 2 3\r\n"}, {"trzy.txt,L2", ""}},
         "",
         {{"", 1, 0.5f, 1.0f, ""}, {"", 2, -1.0f, 2.0f, ""}}, {}},
        {"a channel found in two files: the one that binds it changes, the other keeps its bytes",
         {{"a.txt", "Chanel L4\r\nInput 4\r\nS_C 1\r\ns_b 1\r\n"}, {"b.txt", "Chanel L4\r\nInput 4\r\nS_C 2\r\ns_b 1\r\n"}},
         {{{"", 4}, zero, "3", ""}},
         {{"a.txt", "Chanel L4\r\nInput 4\r\nS_C 1\r\ns_b 1\r\n"}, {"b.txt", "Chanel L4\r\nInput 4\r\nS_C 3\r\ns_b 1\r\n"}},
         "",
         {{"", 4, 3.0f, 1.0f, ""}}, {}},
        {"a file changed on disk meanwhile is not overwritten",
         {{"t.txt", "Chanel L1\r\nInput 1\r\nS_C 0.25\r\ns_b 1\r\n"}},
         {{{"", 1}, zero, "0.5", ""}},
         {{"t.txt", "Chanel L1\r\nInput 1\r\nS_C 0.25\r\ns_b 4\r\n"}},
         "plik zmienił się na dysku od odczytu: t.txt; nic nie zapisano",
         {{"", 1, 0.25f, 1.0f, ""}},
         [](FolderCzujnikow& f) { f.zapisz("t.txt", "Chanel L1\r\nInput 1\r\nS_C 0.25\r\ns_b 4\r\n"); }},
        {"a UTF-8 file with its BOM, LF line ends and a degree sign keeps them; a logger's own folder",
         {{"QD72B/t.txt", "\xEF\xBB\xBF" "Chanel L1\nInput 1\nS_C 0\ns_b 1\nJednostka \xC2\xB0" "C\n"}},
         {{{"QD72B", 1}, skala, "2.5", ""}, {{"QD72B", 1}, jednostka, "\xC2\xB0" "F", ""}},
         {{"QD72B/t.txt", "\xEF\xBB\xBF" "Chanel L1\nInput 1\nS_C 0\ns_b 2.5\nJednostka \xC2\xB0" "F\n"}},
         "",
         {{"QD72B", 1, 0.0f, 2.5f, "\xB0" "F"}}, {}},
        {"a unit row is added where none is: before the Note line, '-' in the other column",
         {{"dwa.txt", "Chanel L5 L6\r\nInput 5 6\r\nS_C 0 0\r\ns_b 1 1\r\nNote \xA3ukasz\r\n"}, {"dwa.txt,L6", ""}},
         {{{"", 6}, jednostka, "\xC2\xB0" "C", ""}},
         {{"dwa.txt", "Chanel L5 L6\r\nInput 5 6\r\nS_C 0 0\r\ns_b 1 1\r\nJednostka - \xB0" "C\r\nNote \xA3ukasz\r\n"},
          {"dwa.txt,L6", ""}},
         "",
         {{"", 5, 0.0f, 1.0f, ""}, {"", 6, 0.0f, 1.0f, "\xB0" "C"}}, {}},
        {"a unit Windows-1250 cannot hold stays out of a Windows-1250 file",
         {{"t.txt", "Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 1\r\n"}},
         {{{"", 1}, jednostka, "k\xCE\xA9", ""}},
         {{"t.txt", "Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 1\r\n"}},
         "L1, Jednostka: 'k\xCE\xA9' nie zmieści się w pliku t.txt (Windows-1250 nie ma któregoś znaku)",
         {{"", 1, 0.0f, 1.0f, ""}}, {}},
        {"a line grown past 249 characters would end the format's reader there, before s_b",
         {{"t.txt", "Chanel L1\r\nInput 1\r\n" + dlugiS_C + "\r\ns_b 2\r\n"}},
         {{{"", 1}, zero, "0.15", ""}},
         {{"t.txt", "Chanel L1\r\nInput 1\r\n" + dlugiS_C + "\r\ns_b 2\r\n"}},
         "t.txt: po zmianie s_b kanału L1 nie byłby odczytany jako '2' (wiersz dłuższy niż 249 znaków albo słowo "
         "dłuższe niż 48?); nic nie zapisano",
         {{"", 1, 0.1f, 2.0f, ""}}, {}},
    };
    for (const Przypadek& p : tabela) {
        SCOPED_TRACE(p.opis);
        Zestaw z(p.przed);
        // The binding itself has to be free of complaints; otherwise a later mismatch could come
        // from the row's files and not from the save.
        ASSERT_TRUE(z.o.statusy.empty() && z.o.komunikaty.empty());
        // The image comes before wMiedzyczasie on purpose. Taken after it, it would already hold
        // the foreign change and the save would see no conflict.
        const ObrazCzujnikow baza = obrazCzujnikow(z.m, z.f.tekst());
        if (p.wMiedzyczasie) p.wMiedzyczasie(z.f);
        const WynikKalibracji w = z.kalibruj(baza, p.zmiany);
        EXPECT_EQ(w.blad, p.blad);
        // Saved and told nothing, or refused and told why: the two results must never disagree.
        EXPECT_EQ(w.zapisane, std::string(p.blad).empty());
        for (const auto& [nazwa, tresc] : p.po) EXPECT_EQ(z.f.czytaj(nazwa), tresc) << nazwa;
        for (const Pamiec& k : p.pamiec) {
            const TPomiar& r = (*tabelaZestawu(z.m, k.system))[k.rekord];
            // An exact comparison of floats: memory must hold the very number the file's text
            // stands for, 0.1f for "0.1". For a refused edit the expected number is the old one,
            // so memory may not run ahead of the disk.
            EXPECT_EQ(r.zero, k.zero) << k.rekord;
            EXPECT_EQ(r.mnoznik, k.mnoznik) << k.rekord;
            EXPECT_EQ(r.jednostka, k.jednostka) << k.rekord;
        }
        // One log line per change, only when the files change.
        EXPECT_EQ(z.linieDziennika().size(), w.zapisane ? p.zmiany.size() : 0u);
        // A refusal comes back in blad only; the box is for a write that fails.
        EXPECT_TRUE(z.o.komunikaty.empty());
        // Binding again reads what is in memory.
        if (w.zapisane) {
            // New memory and new windows, so nothing from the save can hide a value that did not
            // reach the disk.
            TQD72 znowu;
            Okna o;
            przypisz(znowu, o, z.f.tekst());
            for (const Pamiec& k : p.pamiec) {
                const TPomiar& r = (*tabelaZestawu(znowu, k.system))[k.rekord];
                EXPECT_EQ(r.zero, k.zero);
                EXPECT_EQ(r.mnoznik, k.mnoznik);
                EXPECT_EQ(r.jednostka, k.jednostka);
            }
        }
    }
}

// The log names the file, the key and its column, the label, old -> new and the user; the
// file's history reads it back, the zeroing button's older lines (no user) included, and a
// change the log says failed is marked so.
TEST(Kalibracja, TheLogAndEachFilesHistory) {
    Zestaw z(Pliki{{"cisnienie.txt", "Chanel L2\r\nInput 2\r\nS_C 0.012\r\ns_b 2.5\r\n"}});
    // Written after the binding, so the log is not among the files bound. It holds one line with a
    // logger's name, one without, one of another file, and one telling of a failure without naming
    // a file.
    z.f.zapisz("qd72zerowanie.txt",
               "2026-12-14 09:00:00 cisnienie.txt S_C kolumna 1 (L2, QD72L4N7608): 0 -> 0.012\r\n"
               "2026-12-14 09:30:00 cisnienie.txt S_C kolumna 1 (L2): 0.012 -> 0.5\r\n"
               "2026-12-14 09:30:00 inny.txt S_C kolumna 1 (L3): 1 -> 2\r\n"
               "2026-12-14 09:30:00 zerowanie nieudane: pliki czujników bez zmian\r\n");
    // Only the scale is edited, while the older lines are about S_C, so the history has to tell
    // the keys apart.
    const WynikKalibracji w = z.kalibruj(obrazCzujnikow(z.m, z.f.tekst()), {{{"", 2}, skala, "2.55", ""}});
    ASSERT_TRUE(w.zapisane) << w.blad;
    EXPECT_EQ(w.zmiany, std::vector<std::string>{"L2 [cisnienie.txt]: s_b 2.5 -> 2.55"});
    const auto linie = z.linieDziennika();
    // The four older lines stay and the new one is added at the end.
    ASSERT_EQ(linie.size(), 5u);
    // The time comes from the clock, so only its shape is checked; the rest of the line is matched
    // in full, with the CR left by linieDziennika.
    EXPECT_TRUE(std::regex_match(
        linie[4], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d cisnienie\.txt s_b kolumna 1 \(L2\): 2\.5 -> 2\.55; użytkownik: Jan Kowalski\r)")))
        << linie[4];

    const auto h = historiaPliku(z.f.czytaj("qd72zerowanie.txt"), "cisnienie.txt");
    // Three of the five lines: the one of inny.txt belongs to another history, and the failure
    // line is no entry but a mark on a change.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].czas, "2026-12-14 09:00:00");
    EXPECT_EQ(h[0].klucz, "S_C");
    // The logger's name stays inside the channel's description instead of being split off.
    EXPECT_EQ(h[0].kanal, "kolumna 1 (L2, QD72L4N7608)");
    EXPECT_EQ(h[0].stare, "0");
    EXPECT_EQ(h[0].nowe, "0.012");
    EXPECT_EQ(h[0].kto, "");
    EXPECT_FALSE(h[0].nieudana);
    // The failure line names no file, yet it marks the change logged at 09:30:00 just before it.
    // The change of 09:00:00 and the later save stay unmarked.
    EXPECT_TRUE(h[1].nieudana);
    EXPECT_EQ(h[2].klucz, "s_b");
    EXPECT_EQ(h[2].stare, "2.5");
    EXPECT_EQ(h[2].nowe, "2.55");
    EXPECT_EQ(h[2].kto, "Jan Kowalski");
    EXPECT_FALSE(h[2].nieudana);
}

// A file name with a line end in it stays on its one line of the log, and its history finds it.
TEST(Kalibracja, AFileNameWithALineEndIsOneLineOfTheLog) {
    Zestaw z(Pliki{{"a\nb.txt", "Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 1\r\n"}});
    ASSERT_TRUE(z.kalibruj(obrazCzujnikow(z.m, z.f.tekst()), {{{"", 1}, zero, "1", ""}}).zapisane);
    const auto linie = z.linieDziennika();
    ASSERT_EQ(linie.size(), 1u);
    // The line end in the name is logged as "?", so one change cannot look like two lines to
    // whoever splits the log.
    EXPECT_NE(linie[0].find(" a?b.txt S_C kolumna 1 (L1): 0 -> 1; "), std::string::npos) << linie[0];
    // The history has to be asked for under the name jednaLinia gives, since the raw name with its
    // line end is not in the log.
    EXPECT_EQ(historiaPliku(z.f.czytaj("qd72zerowanie.txt"), jednaLinia("a\nb.txt")).size(), 1u);
}

// Zeroing chosen channels takes their readings (those that convert) and leaves every other
// file, and every other byte, as it was.
TEST(Kalibracja, ZeroingChosenChannelsLeavesTheOtherFilesByteIdentical) {
    const Pliki pliki = {
        {"a.txt", "Type\tczujnik \xB1" "0.5\r\nChanel L1\r\nInput 1\r\nS_C\t0.1\r\ns_b 2\r\nNote x\r\n"},
        {"b.txt", "Chanel L2\r\nInput 2\r\nS_C 0.2\r\ns_b 1\r\n"},
        {"c.txt", "Chanel L3\nInput 3\nS_C 0.3\ns_b 1\n"},
    };
    Zestaw z(pliki);
    // L1 and L2 get numbers and L3 gets "abc", which does not convert; that leaves one channel to
    // zero, one not chosen and one chosen in vain.
    z.m.parsujRamke("QD72L4N7608 00:00:01 L1 7.25 L2 1.5 L3 abc < >", true);
    std::vector<std::string> pominiete;
    // Only makes the list of edits; the files change in kalibruj, along the same path as edits
    // made by hand. A chosen channel without a usable reading goes to pominiete and does not hold
    // up the others.
    const auto zmiany = zmianyZerowania(z.m, {{"", 1}, {"", 3}}, pominiete);
    EXPECT_EQ(pominiete, std::vector<std::string>{"L3: brak odczytu, który jest liczbą"});
    const WynikKalibracji w = z.kalibruj(obrazCzujnikow(z.m, z.f.tekst()), zmiany);
    ASSERT_TRUE(w.zapisane) << w.blad;
    // The tab after S_C, the Windows-1250 byte in the Type row and the Note row are all still
    // there; only 0.1 became 7.25.
    EXPECT_EQ(z.f.czytaj("a.txt"), "Type\tczujnik \xB1" "0.5\r\nChanel L1\r\nInput 1\r\nS_C\t7.25\r\ns_b 2\r\nNote x\r\n");
    EXPECT_EQ(z.f.czytaj("b.txt"), pliki.at("b.txt"));
    EXPECT_EQ(z.f.czytaj("c.txt"), pliki.at("c.txt"));
    EXPECT_EQ(z.m.kanaly[1].zero, 7.25f);
    // L2 had a reading of 1.5 but was not chosen, so its zero stays 0.2 in memory as well.
    EXPECT_EQ(z.m.kanaly[2].zero, 0.2f);
    const auto linie = z.linieDziennika();
    ASSERT_EQ(linie.size(), 1u);
    // A zeroing also logs the logger whose frame gave the reading, here QD72L4N7608; an edit by
    // hand logs the label alone.
    EXPECT_NE(linie[0].find(" a.txt S_C kolumna 1 (L1, QD72L4N7608): 0.1 -> 7.25; użytkownik: Jan Kowalski"),
              std::string::npos)
        << linie[0];
    // The next frame converts with the new zero.
    z.m.parsujRamke("QD72L4N7608 00:00:02 L1 8.25 L2 1.5 L3 1 < >", true);
    // The zero is taken off before scaling: (8.25 - 7.25) * 2 = 2. Scaling first would give 9.25,
    // and the old zero of 0.1 would give 16.3.
    EXPECT_EQ(z.m.kanaly[1].wartosc, 2.0f);
}

// A program killed between the renames leaves each file whole, old or new, and the log
// already names every change that was meant; a later save still works.
TEST(Kalibracja, AKillDuringTheRenamesLeavesEveryFileOldOrNew) {
    const Pliki przed = {
        {"a.txt", "Chanel L1\r\nInput 1\r\nS_C 0.1\r\ns_b 1\r\n"},
        {"b.txt", "Chanel L2\r\nInput 2\r\nS_C 0.2\r\ns_b 1\r\n"},
        {"c.txt", "Chanel L3\r\nInput 3\r\nS_C 0.3\r\ns_b 1\r\n"},
    };
    const Pliki po = {
        {"a.txt", "Chanel L1\r\nInput 1\r\nS_C 1\r\ns_b 1\r\n"},
        {"b.txt", "Chanel L2\r\nInput 2\r\nS_C 2\r\ns_b 1\r\n"},
        {"c.txt", "Chanel L3\r\nInput 3\r\nS_C 3\r\ns_b 1\r\n"},
    };
    Zestaw z(przed);
    // Made before the fork, so the child saves against the same image the parent knows.
    const ObrazCzujnikow baza = obrazCzujnikow(z.m, z.f.tekst());
    const std::vector<ZmianaKalibracji> zmiany = {
        {{"", 1}, zero, "1", ""}, {{"", 2}, zero, "2", ""}, {{"", 3}, zero, "3", ""}};
    // The child works on its own copy of the memory but on the same files. After its death the
    // parent's z.m therefore still holds the old zeros while the disk has moved on.
    const pid_t dziecko = ::fork();
    ASSERT_GE(dziecko, 0);
    if (dziecko == 0) {
        // The hook is called after a file is renamed into place. SIGKILL cannot be caught, so no
        // destructor or clean-up gets a chance to tidy the folder.
        z.o.czujniki.ustawPoZamianie([](const fs::path&) { ::raise(SIGKILL); });
        z.kalibruj(baza, zmiany);
        ::_exit(0);  // not reached
    }
    int stan = 0;
    ASSERT_EQ(::waitpid(dziecko, &stan, 0), dziecko);
    // Proves that the child died in the hook; had it never been called, the child would have ended
    // normally through _exit.
    ASSERT_TRUE(WIFSIGNALED(stan) && WTERMSIG(stan) == SIGKILL) << stan;
    int nowych = 0;
    for (const auto& [nazwa, tresc] : przed) {
        const std::string teraz = z.f.czytaj(nazwa);
        EXPECT_TRUE(teraz == tresc || teraz == po.at(nazwa)) << nazwa << ": " << teraz;
        // Adds 1 for a file already in its new form, so nowych counts the renames that took place.
        nowych += teraz == po.at(nazwa);
    }
    EXPECT_EQ(nowych, 1);  // killed right after the first rename
    // The files still waiting for their rename leave nothing in the list that could be bound as a
    // sensor; the log is the only newcomer.
    EXPECT_EQ(listaCzujnikow(z.f.tekst()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "qd72zerowanie.txt"}));
    const auto linie = z.linieDziennika();
    // Three lines although only one file changed: the log is written before the first rename, so a
    // kill can leave a change logged but not made, never made but not logged.
    ASSERT_EQ(linie.size(), 3u);
    // For i = 0 the text looked for is "a.txt S_C kolumna 1 (L1): 0.1 -> 1".
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(linie[i].find(std::string(1, static_cast<char>('a' + i)) + ".txt S_C kolumna 1 (L" + std::to_string(i + 1) +
                                "): 0." + std::to_string(i + 1) + " -> " + std::to_string(i + 1)),
                  std::string::npos)
            << linie[i];

    // Saving again from what is on disk now finishes the job.
    const WynikKalibracji w = z.kalibruj(obrazCzujnikow(z.m, z.f.tekst()), zmiany);
    EXPECT_TRUE(w.zapisane) << w.blad;
    for (const auto& [nazwa, tresc] : po) EXPECT_EQ(z.f.czytaj(nazwa), tresc);
}

// A failure of the renames says which files stayed as they were, in the log and to the
// operator; memory takes only what is on disk.
TEST(Kalibracja, AFailedRenameIsToldFileByFile) {
    Zestaw z(Pliki{{"a.txt", "Chanel L1\r\nInput 1\r\nS_C 0.1\r\ns_b 1\r\n"}, {"b.txt", "Chanel L2\r\nInput 2\r\nS_C 0.2\r\ns_b 1\r\n"}});
    const ObrazCzujnikow baza = obrazCzujnikow(z.m, z.f.tekst());
    // The second target turns into a folder once the first is in place.
    z.o.czujniki.ustawPoZamianie([&](const fs::path& cel) {
        if (cel.filename() == "a.txt") {
            // The file has to go before a folder can take its name. A file cannot be renamed over
            // a folder, and the folder inside keeps this one from being empty, so the second
            // rename must fail.
            fs::remove(z.f.sciezka() / "b.txt");
            fs::create_directory(z.f.sciezka() / "b.txt");
            fs::create_directory(z.f.sciezka() / "b.txt" / "x");
        }
    });
    const WynikKalibracji w = z.kalibruj(baza, {{{"", 1}, zero, "1", ""}, {{"", 2}, zero, "2", ""}});
    // One file that failed is enough for zapisane to be false, although a.txt was written; the
    // message lists only the files left unchanged.
    EXPECT_FALSE(w.zapisane);
    EXPECT_EQ(w.blad, "zapis nieudany, bez zmian: b.txt");
    // Unlike a refusal before writing, a failed write also shows a box.
    ASSERT_EQ(z.o.komunikaty.size(), 1u);
    EXPECT_EQ(z.o.komunikaty[0].tekst, "Save error...");
    EXPECT_EQ(z.f.czytaj("a.txt"), "Chanel L1\r\nInput 1\r\nS_C 1\r\ns_b 1\r\n");
    // Memory follows each file separately: L1 takes the new zero that is on disk, L2 keeps 0.2.
    EXPECT_EQ(z.m.kanaly[1].zero, 1.0f);
    EXPECT_EQ(z.m.kanaly[2].zero, 0.2f);
    const auto linie = z.linieDziennika();
    // Two lines for the changes that were meant, then one for the failure, which names its file.
    ASSERT_EQ(linie.size(), 3u);
    EXPECT_NE(linie[2].find(" kalibracja nieudana, plik bez zmian: b.txt"), std::string::npos) << linie[2];
    const auto h = historiaPliku(z.f.czytaj("qd72zerowanie.txt"), "b.txt");
    // The failure line names b.txt too, but it marks the existing entry and does not become a
    // second one.
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(h[0].nieudana);
    // The mark is bound to the named file, so the change of a.txt, logged in the same save, counts
    // as done.
    EXPECT_FALSE(historiaPliku(z.f.czytaj("qd72zerowanie.txt"), "a.txt").at(0).nieudana);
}

// The format's own reader: lines up to 249 characters (a longer one is the last read),
// words up to 48 (a line with a longer one matches nothing).
TEST(Kalibracja, TheFormatsReaderKeepsItsLimits) {
    const std::string slowo48(48, '7'), slowo49(49, '7');
    // The row with 49 sevens is passed over and the next S_C answers. The S_C line of 250
    // characters ends the reading, so the s_b below it is not found, while after 249 it is. In the
    // last case 5 + 61 + 60 + 60 + 62 + 1 characters make 249: the limit counts characters, not
    // bytes, and the BOM is left out.
    struct Przypadek {
        std::string plik;
        const char* klucz;
        const char* wartosc;
    } const tabela[] = {
        {"S_C " + slowo48 + "\r\n", "S_C", "777777777777777777777777777777777777777777777777"},
        {"S_C " + slowo49 + "\r\nS_C 2\r\n", "S_C", "2"},
        {"Chanel L1\r\n" + dlugiS_C + "\r\ns_b 2\r\n", "S_C", "0.1"},
        {"Chanel L1\r\n" + dlugiS_C + "x\r\ns_b 2\r\n", "s_b", ""},
        {"Chanel L1\r\n" + dlugiS_C + "\r\ns_b 2\r\n", "s_b", "2"},
        {"\xEF\xBB\xBF" "Note " + std::string(61, 'a') + std::string(60, ' ') + std::string(60, '\t') +
             std::string(62, '.') + "\xC5\x81\r\ns_b 2\r\n",
         "s_b", "2"},  // 249 characters in 250 bytes of UTF-8
    };
    for (const auto& p : tabela) {
        // The size of the text is printed instead of the text, which is too long to read in a
        // message but differs from row to row.
        EXPECT_EQ(parametrWedlugOpisu(p.plik, p.klucz, ""), p.wartosc) << p.plik.size();
    }
}
