// Reading sensor definition files: entries, column choice, keys, line ends,
// the sensors list and the viewer.
#include <gtest/gtest.h>

#include "sensors/lista.h"
#include "sensors/plik_czujnika.h"
#include "sensors/podglad.h"
#include "sensors_pomoc.h"

using namespace qd72;
using namespace qd72::test;

// The last comma splits an entry because a file name may hold commas itself: "a,b.txt,L5" gives
// file "a,b.txt" and selector "L5". No comma, or nothing after it, gives an empty selector. A
// selector is cut to 200 characters, so 250 of them come back as 200.
TEST(WpisCzujnika, TrimsAndSplitsAtTheLastComma) {
    struct Przypadek { std::string wpis, plik, selektor; };
    const Przypadek tabela[] = {
        {"czujnik.txt", "czujnik.txt", ""},
        {" \tczujnik.txt,L2\r\n", "czujnik.txt", "L2"},
        {"a,b.txt,L5", "a,b.txt", "L5"},
        {"czujnik.txt,", "czujnik.txt", ""},
        {"czujnik.txt," + std::string(250, 'x'), "czujnik.txt", std::string(200, 'x')},
    };
    for (const auto& p : tabela) {
        const auto w = rozdzielWpis(p.wpis);
        EXPECT_EQ(w.plik, p.plik) << p.wpis;
        EXPECT_EQ(w.selektor, p.selektor) << p.wpis;
    }
}

// The selector is looked up among the words of the Chanel row, and its position there picks the
// value in the other rows: L2 is the second word, so "Input 3 4 5" gives "4". An empty selector
// takes the first column. L9 matches no word, so even Chanel itself gives nothing.
TEST(CzytajParametr, ChoosesTheColumnThroughTheChanelRow) {
    struct Przypadek { const char* selektor; const char* chanel; const char* input; const char* sc; const char* sb; };
    const Przypadek tabela[] = {
        {"L2", "L2", "4", "0.2", "2"},
        {"", "L1", "3", "0.1", "1"},
        {"L3", "L3", "5", "0.3", "3"},
        {"L9", "", "", "", ""},  // no column chosen: rows of several values yield nothing
    };
    // The same rows with CR LF, and with lone LF, tabs and runs of blanks.
    const std::string warianty[] = {
        plikTrzech,
        "Chanel\tL1  L2\tL3\nInput 3\t4 5\nS_C  0.1 0.2 0.3\ns_b 1 2 3",
    };
    // Both layouts must meet the same expectations, so blanks, tabs and line ends cannot shift a
    // column.
    for (const auto& tresc : warianty) {
        FolderCzujnikow f;
        f.zapisz("trzy.txt", tresc);
        Okna o;
        for (const auto& p : tabela) {
            // The comma is added only before a selector, so the empty case asks with the bare file
            // name.
            const std::string wpis = std::string("trzy.txt") + (*p.selektor ? "," : "") + p.selektor;
            EXPECT_EQ(o.czujniki.czytajParametr("Chanel", wpis, f.tekst()), p.chanel) << wpis;
            EXPECT_EQ(o.czujniki.czytajParametr("Input", wpis, f.tekst()), p.input) << wpis;
            EXPECT_EQ(o.czujniki.czytajParametr("S_C", wpis, f.tekst()), p.sc) << wpis;
            EXPECT_EQ(o.czujniki.czytajParametr("s_b", wpis, f.tekst()), p.sb) << wpis;
            // The same question without a folder or a file: the choice of column depends on the
            // text alone.
            EXPECT_EQ(parametrCzujnika(tresc, "S_C", p.selektor), p.sc) << wpis;  // the text alone
        }
        // An unknown selector is an empty answer, not an error, so L9 brings up no box.
        EXPECT_TRUE(o.komunikaty.empty());
    }
}

// Rows are taken from the top, and a Chanel row chooses the column only for the rows below it. For
// S_C with L2 the early "S_C 9 9 9" is therefore passed over, and the later "S_Cx 0.5 0.6 0.7"
// answers with "0.6" because its key begins with S_C.
TEST(CzytajParametr, RowRules) {
    FolderCzujnikow f;
    f.zapisz("f.txt",
             "Input 7\r\n"             // one value before any "Chanel" row: serves every column
             "S_C 9 9 9\r\n"           // several values, no column chosen yet: skipped
             "Chanel L1 L2 L3\r\n"
             " s_b 5\r\n"              // begins with a blank: not a key line
             "S_Cx 0.5 0.6 0.7\r\n");  // the key is matched as a prefix
    // For A both the first and the second column match and the second is kept, so Input gives "2";
    // B is the third and gives "3".
    f.zapisz("g.txt", "Chanel A A B\r\nInput 1 2 3\r\n");  // the last matching word wins
    Okna o;
    struct Przypadek { const char* klucz; const char* wpis; const char* wynik; };
    const Przypadek tabela[] = {
        {"Input", "f.txt,L3", "7"}, {"Input", "f.txt,L9", "7"}, {"S_C", "f.txt,L2", "0.6"},
        {"S_C", "f.txt,L9", ""},    {"s_b", "f.txt", ""},       {"Type", "f.txt", ""},
        {"Input", "g.txt,A", "2"},  {"Input", "g.txt,B", "3"},
    };
    for (const auto& p : tabela)
        EXPECT_EQ(o.czujniki.czytajParametr(p.klucz, p.wpis, f.tekst()), p.wynik) << p.klucz << " " << p.wpis;
    // A key the file does not have, such as Type, is answered with an empty value and no box.
    EXPECT_TRUE(o.komunikaty.empty());
}

TEST(CzytajParametr, LongLinesAndWordsOutsideTheFormat) {
    FolderCzujnikow f;
    // Grows by five characters at a time from 4 to 604, far past the 249 at which
    // parametrWedlugOpisu stops reading; czytajParametr has to go on to the s_b row after it.
    std::string dlugi = "Type";
    while (dlugi.size() < 600) dlugi += " opis";
    f.zapisz("f.txt", "Input " + std::string(49, '9') + "\r\n"          // over-long word: no match
                      "Chanel " + std::string(60, 'L') + " L1\r\n"      // nor a column choice
                      "Input 4 5\r\n"
                      "Chanel L1 L2\r\n" +
                      dlugi + "\r\n"                                   // read whole, reading goes on
                      "s_b 2 " + std::string(48, '8'));                 // 48 is still a word; no line end
    Okna o;
    // Two rows could answer here and neither may: the first has a word of 49 characters, and
    // "Input 4 5" has two values while no column is chosen. Had the Chanel row with the
    // 60-character word counted, a 4 or a 5 would come back.
    EXPECT_EQ(o.czujniki.czytajParametr("Input", "f.txt", f.tekst()), "");
    EXPECT_EQ(o.czujniki.czytajParametr("Chanel", "f.txt,L2", f.tekst()), "L2");
    EXPECT_EQ(o.czujniki.czytajParametr("Type", "f.txt,L2", f.tekst()), "opis");
    // The value is the last word of a file without a closing line end, so this also checks that
    // the final row is not lost.
    EXPECT_EQ(o.czujniki.czytajParametr("s_b", "f.txt,L2", f.tekst()), std::string(48, '8'));
}

TEST(CzytajParametr, UnreadableFileShowsTheBoxOnceAndGivesEmpty) {
    FolderCzujnikow f;
    fs::create_directory(f.sciezka() / "katalog");
    fs::create_directory(f.sciezka() / "sub");
    // This file exists and has a good Input row, so the empty answer below comes from the
    // separator in the entry, not from missing data. The temporary file next to it is filled for
    // the same reason.
    std::ofstream(f.sciezka() / "sub" / "x.txt") << "Input 3\r\n";
    std::ofstream(f.sciezka() / "newparametercreate.tmp") << "Input 3\r\n";
    const std::pair<const char*, const char*> tabela[] = {
        {"brak.txt,L2", "brak.txt -Sensor not found !"},
        {"katalog", "katalog -Sensor not found !"},
        {"sub/x.txt", "sub/x.txt -Sensor not found !"},  // never outside the folder
        {"..", ".. -Sensor not found !"},
        // A rewrite killed half way leaves its temporary file: never read as a sensor.
        {"newparametercreate.tmp", "newparametercreate.tmp -Sensor not found !"},
    };
    for (const auto& [wpis, tekst] : tabela) {
        // New windows for each entry, so the single box counted below belongs to this entry alone.
        Okna o;
        EXPECT_EQ(o.czujniki.czytajParametr("Input", wpis, f.tekst()), "");
        ASSERT_EQ(o.komunikaty.size(), 1u) << wpis;
        // The box names the file without its selector: "brak.txt,L2" is reported as "brak.txt".
        EXPECT_EQ(o.komunikaty[0].tekst, tekst);
        EXPECT_EQ(o.komunikaty[0].tytul, "Error");
        EXPECT_EQ(o.komunikaty[0].przyciski, Przyciski::OkAnuluj);
    }
}

TEST(CzytajParametr, AFileFarTooBigForASensorIsRefusedByName) {
    // Up to 1 MiB is read; the sensors list may show a folder of measurement files.
    FolderCzujnikow f;
    const std::string wiersze = "Chanel L1\r\nInput 3\r\nType ";
    // The padding brings the file to exactly 1048576 bytes, the largest size still read; the next
    // file is one byte longer. Both begin with the same rows, so only the size can explain a
    // different answer.
    f.zapisz("w.txt", wiersze + std::string(1048576 - wiersze.size(), 'x'));
    f.zapisz("z.avd", wiersze + std::string(1048577 - wiersze.size(), 'x'));
    Okna o;
    EXPECT_EQ(o.czujniki.czytajParametr("Input", "w.txt", f.tekst()), "3");
    // Checked before the second read, so that the one box found later can only come from z.avd.
    EXPECT_TRUE(o.komunikaty.empty());
    EXPECT_EQ(o.czujniki.czytajParametr("Input", "z.avd", f.tekst()), "");
    ASSERT_EQ(o.komunikaty.size(), 1u);
    EXPECT_EQ(o.komunikaty[0].tekst, "z.avd -Sensor file too large !");
    EXPECT_EQ(o.komunikaty[0].tytul, "Error");
}

TEST(ListaCzujnikow, OrdinaryFilesSortedWithoutRegardToCase) {
    FolderCzujnikow f;
    // The files are empty, so the list goes by names alone. "czujnik.txt,L5" is a real file name
    // that reads as an entry with a selector. The hidden file, the temporary file and the folder
    // must stay out.
    for (const char* n : {"b.txt", "czujnik.txt,L5", "A.txt", "c.TXT", "a.txt", "czujnik.txt", ".ukryty",
                          "newparametercreate.tmp"})
        f.zapisz(n, "");
    fs::create_directory(f.sciezka() / "Katalog");
    // A.txt and a.txt are equal when case is ignored, yet their order is fixed, capital first.
    const std::vector<std::string> oczekiwane{"A.txt", "a.txt", "b.txt", "c.TXT", "czujnik.txt", "czujnik.txt,L5"};
    EXPECT_EQ(listaCzujnikow(f.tekst()), oczekiwane);
    EXPECT_TRUE(listaCzujnikow(f.tekst() + "/brak").empty());
}

// A file saved as UTF-8 (with or without a BOM) is read as UTF-8, every other one as
// Windows-1250, the format's own; the values come out in Windows-1250 either way.
TEST(KodowanieCzujnika, AUtf8FileIsReadAsUtf8AndEveryOtherAsWindows1250) {
    const auto utf8 = KodowanieCzujnika::utf8, cp1250 = KodowanieCzujnika::cp1250;
    struct Przypadek {
        const char* opis;
        std::string plik;
        KodowanieCzujnika kodowanie;
        std::string jednostka;  // Windows-1250
    } const tabela[] = {
        {"UTF-8", "Chanel L1 L2\r\nJednostka \xC2\xB0" "C \xC2\xB5m/m\r\n", utf8, "\xB0" "C"},
        {"UTF-8 with a BOM before the Chanel row", "\xEF\xBB\xBF" "Chanel L1 L2\r\nJednostka \xC2\xB0" "C mm\n", utf8,
         "\xB0" "C"},
        {"a BOM and ASCII", "\xEF\xBB\xBF" "Chanel L1 L2\r\nJednostka mm bar\r\n", utf8, "mm"},
        {"UTF-8 beyond Windows-1250", "Chanel L1 L2\r\nJednostka k\xCE\xA9 \xC2\xB0" "C\r\n", utf8, "k?"},
        {"a blank's look-alike stays in its word", "Chanel L1 L2\r\nJednostka a\xE2\x80\x83" "b mm\r\n", utf8, "a?b"},
        {"Windows-1250", "Type \xB3\xF3" "d\x9F\r\nChanel L1 L2\r\nJednostka \xB0" "C mm\r\n", cp1250, "\xB0" "C"},
        {"Windows-1250 that is almost UTF-8", "Chanel L1 L2\r\nJednostka \xC2\xB0" "C \xB0\r\n", cp1250, "\xC2\xB0" "C"},
        {"ASCII", "Chanel L1 L2\r\nJednostka mm bar\r\n", cp1250, "mm"},
    };
    for (const Przypadek& p : tabela) {
        SCOPED_TRACE(p.opis);
        EXPECT_EQ(rozpoznajKodowanie(p.plik).kodowanie, p.kodowanie);
        FolderCzujnikow f;
        f.zapisz("c.txt", p.plik);
        Okna o;
        // With a BOM left on the first word the Chanel row would not be recognised, and rows of
        // two values would then yield nothing.
        EXPECT_EQ(o.czujniki.czytajParametr("Chanel", "c.txt", f.tekst()), "L1");
        EXPECT_EQ(o.czujniki.czytajParametr("Jednostka", "c.txt", f.tekst()), p.jednostka);
        EXPECT_EQ(parametrCzujnika(p.plik, "Chanel", "L2"), "L2");
    }
}

TEST(PodgladCzujnika, AUtf8FileIsShownInItsOwnEncoding) {
    FolderCzujnikow f;
    // The word takes 101 bytes: 98 letters, two for the degree sign and one for C. The grid keeps
    // at most 99, which would split the degree sign, so the cut falls back to 98.
    const std::string opis = "Opis " + std::string(98, 'x') + "\xC2\xB0" "C";  // the grid's word cut before the degree
    f.zapisz("u.txt", "\xEF\xBB\xBF" "Chanel L1\r\n" + opis + " \xE6\xB8\xA9\xE5\xBA\xA6\r\n");
    const auto p = podgladCzujnika(f.tekst(), "u.txt");
    ASSERT_TRUE(p.istnieje);
    EXPECT_EQ(p.kodowanie, KodowanieCzujnika::utf8);
    // The lines lose the BOM but are not shortened; only the grid cuts words.
    EXPECT_EQ(p.wiersze, (std::vector<std::string>{"Chanel L1", opis + " \xE6\xB8\xA9\xE5\xBA\xA6"}));
    ASSERT_EQ(p.siatka.size(), 2u);
    EXPECT_EQ(p.siatka[1][1], std::string(98, 'x'));
    EXPECT_EQ(p.siatka[1][2], "\xE6\xB8\xA9\xE5\xBA\xA6");
}

TEST(PodgladCzujnika, LinesAndGridRowsBeforeNote) {
    FolderCzujnikow f;
    const std::string typ = "Type\tPt100 \xB3\xF3\x64\xBC extra";  // Windows-1250 bytes kept as they are
    const std::string dlugie(120, 'w');
    // CR LF, a lone LF and a last line with no end are mixed here, and each has to close exactly
    // one line.
    f.zapisz("t.txt", typ + "\r\nChanel L1\r\nInput\n" + dlugie + " b c\r\nNote  opis\r\nS_C 0");
    // The entry is trimmed and its selector dropped; the view shows the whole file, not one
    // column.
    const auto p = podgladCzujnika(f.tekst(), " t.txt,L1 ");
    ASSERT_TRUE(p.istnieje);
    EXPECT_FALSE(p.uciety);
    const std::vector<std::string> wiersze{typ, "Chanel L1", "Input", dlugie + " b c", "Note  opis", "S_C 0"};
    EXPECT_EQ(p.wiersze, wiersze);
    using Rzad = std::array<std::string, 3>;
    // A grid row has three words: the fourth, "extra", is dropped and short rows are filled with
    // empty strings. The grid ends before Note, so S_C is among the lines but not here.
    const std::vector<Rzad> siatka{
        {"Type", "Pt100", "\xB3\xF3\x64\xBC"}, {"Chanel", "L1", ""}, {"Input", "", ""}, {std::string(99, 'w'), "b", "c"}};
    EXPECT_EQ(p.siatka, siatka);

    EXPECT_FALSE(podgladCzujnika(f.tekst(), "brak.txt").istnieje);
    f.zapisz("newparametercreate.tmp", "Chanel L1\r\n");
    EXPECT_FALSE(podgladCzujnika(f.tekst(), "newparametercreate.tmp").istnieje);
    // The third argument limits the bytes read: "Type", a tab and "Pt1" make 8. The cut is
    // reported in uciety, so a partial view can be told from a short file.
    const auto czesc = podgladCzujnika(f.tekst(), "t.txt", 8);
    EXPECT_TRUE(czesc.uciety);
    EXPECT_EQ(czesc.wiersze, std::vector<std::string>{"Type\tPt1"});
}
