// Binding sensors-list entries to channel records.
#include <gtest/gtest.h>

#include "sensors/lista.h"
#include "sensors/przypisanie.h"
#include "sensors_pomoc.h"

using namespace qd72;
using namespace qd72::test;

namespace {

// Checks how przypiszCzujniki fills channel records from sensor definition files, which entries it
// turns down and what it reports then. The binding tests mostly write small files into a temporary
// folder, run the binding on a new TQD72 and compare the records with the status texts and boxes
// that Okna recorded. Several words in one argument of plik make several columns, and an entry
// such as "trzy.txt,L5" picks one of them. The last test covers the names and folders of loggers,
// which keep their own sensors apart from the shared list.
std::string plik(const char* chanel, const char* input, const char* sc, const char* sb) {
    return std::string("Type czujnik\r\nChanel ") + chanel + "\r\nInput " + input + "\r\nS_C " + sc +
           "\r\ns_b " + sb + "\r\nNote opis\r\n";
}

// True when no record of the channel table has been touched.
bool nietkniety(const TQD72& m) {
    // A default-constructed table is the reference, so the check follows the record's defaults if
    // they change. Only the five fields below count; a reading or a unit is not compared.
    const TQD72 wzor;
    for (std::size_t i = 0; i < m.kanaly.size(); ++i) {
        const auto& a = m.kanaly[i];
        const auto& b = wzor.kanaly[i];
        if (a.etykieta != b.etykieta || a.plikCzujnika != b.plikCzujnika || a.zero != b.zero ||
            a.mnoznik != b.mnoznik || a.poprawny != b.poprawny)
            return false;
    }
    return true;
}

}  // namespace

TEST(PrzypiszCzujniki, BadInputNamesTheEntryOnTheStatusPanel) {
    FolderCzujnikow f;
    f.zapisz("zero.txt", plik("L1", "0", "0", "1"));
    f.zapisz("minus.txt", plik("L1", "-1", "0", "1"));
    f.zapisz("tekst.txt", plik("L1", "abc", "0", "1"));
    f.zapisz("ulamek.txt", plik("L1", "2.5", "0", "1"));
    f.zapisz("brak_input.txt", "Chanel L1\r\nS_C 0\r\ns_b 1\r\n");
    f.zapisz("dwanascie.txt", plik("L1", "12", "0", "1"));
    // An Input of 0, -1, abc or 2.5, or none at all, gives the text that names 'Input'. The number
    // 12 gives the text without the key, while 11 still binds in the next test.
    const std::pair<const char*, const char*> tabela[] = {
        {"zero.txt", "Błędny lub brak parametru!  'Input' zero.txt"},
        {"minus.txt", "Błędny lub brak parametru!  'Input' minus.txt"},
        {"tekst.txt", "Błędny lub brak parametru!  'Input' tekst.txt"},
        {"ulamek.txt", "Błędny lub brak parametru!  'Input' ulamek.txt"},
        {"brak_input.txt", "Błędny lub brak parametru!  'Input' brak_input.txt"},
        {"dwanascie.txt", "Błędny lub brak parametru!  dwanascie.txt"},
        {"nie_ma.txt", "Błędny lub brak parametru!  'Input' nie_ma.txt"},
    };
    // Each entry gets its own Okna and table, so the single expected status cannot come from an
    // earlier entry.
    for (const auto& [wpis, status] : tabela) {
        Okna o;
        TQD72 m;
        przypiszCzujniki(m, {wpis}, f.tekst(), o.czujniki, o.status());
        EXPECT_EQ(o.statusy, std::vector<std::string>{status});
        EXPECT_TRUE(nietkniety(m)) << wpis;
        // Only the missing file shows its box, and only once.
        EXPECT_EQ(o.komunikaty.size(), std::string(wpis) == "nie_ma.txt" ? 1u : 0u) << wpis;
    }
}

TEST(PrzypiszCzujniki, BindsTheRecordThatInputNames) {
    FolderCzujnikow f;
    f.zapisz("a.txt", plik("L1", "2", "1", "1"));
    f.zapisz("b.txt", plik("L7", "2", "0.25", "2.5"));  // same record: the later entry wins
    f.zapisz("c.txt", plik("L9", "11", "0", "1"));
    f.zapisz("trzy.txt", plik("L4 L5 L6", "4 5 6", "0.1 0.2 -0.3", "1 10 100"));
    // These files are empty: the values come from trzy.txt, where L5 is the second column and so
    // gives Input 5, S_C 0.2 and s_b 10.
    for (const char* s : {"trzy.txt,L4", "trzy.txt,L5", "trzy.txt,L6"}) f.zapisz(s, "");
    Okna o;
    TQD72 m;
    // Set beforehand to tell the two kinds of field apart: binding must clear poprawny back to 0
    // but leave the reading in strWart.
    m.kanaly[2].poprawny = 1;
    m.kanaly[2].strWart = "7.5";
    przypiszCzujniki(m, {"a.txt", "b.txt", "c.txt", "trzy.txt,L4", "trzy.txt,L5", "trzy.txt,L6"},
                     f.tekst(), o.czujniki, o.status());
    EXPECT_TRUE(o.statusy.empty());
    EXPECT_TRUE(o.komunikaty.empty());

    struct Oczekiwany { std::size_t n; const char* etykieta; float zero, mnoznik; const char* wpis; };
    const Oczekiwany tabela[] = {
        {2, "L7", 0.25f, 2.5f, "b.txt"},       {11, "L9", 0.0f, 1.0f, "c.txt"},
        {4, "L4", 0.1f, 1.0f, "trzy.txt,L4"},  {5, "L5", 0.2f, 10.0f, "trzy.txt,L5"},
        {6, "L6", -0.3f, 100.0f, "trzy.txt,L6"},
    };
    for (const auto& e : tabela) {
        const auto& k = m.kanaly[e.n];
        EXPECT_EQ(k.etykieta, e.etykieta) << e.n;
        // Exact comparison works because both sides are floats: 0.1 from the file must become the
        // same float as the literal 0.1f.
        EXPECT_EQ(k.zero, e.zero) << e.n;
        EXPECT_EQ(k.mnoznik, e.mnoznik) << e.n;
        EXPECT_EQ(k.plikCzujnika, e.wpis) << e.n;
        EXPECT_EQ(k.poprawny, 0) << e.n;
    }
    EXPECT_EQ(m.kanaly[2].strWart, "7.5");  // fields outside the binding stay
    // Input is used directly as the index, so Input 2 fills kanaly[2] and nothing here lands in
    // record 0.
    EXPECT_TRUE(m.kanaly[0].etykieta.empty());
}

TEST(PrzypiszCzujniki, ValueThatIsNoNumberLeavesItsRecordAndGoesOn) {
    FolderCzujnikow f;
    f.zapisz("a.txt", plik("L3", "3", "0", "0,5"));
    f.zapisz("b.txt", plik("L4", "4", "0,1", "2"));
    // A missing row reads as an empty text, hence the '' in the third expected message.
    f.zapisz("c.txt", "Chanel L5\r\nInput 5\r\ns_b 1\r\n");  // no "S_C" row
    f.zapisz("d.txt", plik("L6", "6", "1.5", "2"));
    Okna o;
    TQD72 m;
    przypiszCzujniki(m, {"a.txt", "b.txt", "c.txt", "d.txt"}, f.tekst(), o.czujniki, o.status());

    // One message per rejected entry, in list order; the same text goes to the status panel and to
    // a box.
    const std::vector<std::string> bledy{
        "'0,5' is not a valid floating point value (\"s_b\" in a.txt)",
        "'0,1' is not a valid floating point value (\"S_C\" in b.txt)",
        "'' is not a valid floating point value (\"S_C\" in c.txt)",
    };
    EXPECT_EQ(o.statusy, bledy);
    // Must stop the test on a mismatch, since the loop indexes komunikaty by the positions of
    // bledy.
    ASSERT_EQ(o.komunikaty.size(), bledy.size());
    for (std::size_t i = 0; i < bledy.size(); ++i) {
        EXPECT_EQ(o.komunikaty[i].tekst, bledy[i]);
        EXPECT_EQ(o.komunikaty[i].tytul, "Error");
        EXPECT_EQ(o.komunikaty[i].przyciski, Przyciski::Ok);
    }
    for (std::size_t n : {3u, 4u, 5u}) {
        EXPECT_TRUE(m.kanaly[n].etykieta.empty()) << n;
        // In b.txt the s_b of 2 is valid and only S_C fails, so the default 1 shows that nothing
        // is stored until both values have converted.
        EXPECT_EQ(m.kanaly[n].mnoznik, 1.0f) << n;  // not even the scale of b.txt is stored
        EXPECT_TRUE(m.kanaly[n].plikCzujnika.empty()) << n;
    }
    EXPECT_EQ(m.kanaly[6].etykieta, "L6");
    EXPECT_EQ(m.kanaly[6].zero, 1.5f);
    EXPECT_EQ(m.kanaly[6].mnoznik, 2.0f);
}

TEST(PrzypiszCzujniki, ExampleFolderBindsCleanly) {
    // Reads the example files of the source tree, so changing their labels, scales or names there
    // can break this test. QD72_SOURCE_DIR has to be a string literal for the joining to compile.
    const std::string folder = QD72_SOURCE_DIR "/examples/sensors";
    Okna o;
    TQD72 m;
    przypiszCzujniki(m, listaCzujnikow(folder), folder, o.czujniki, o.status());
    EXPECT_TRUE(o.statusy.empty());
    EXPECT_TRUE(o.komunikaty.empty());
    for (std::size_t n = 1; n <= 7; ++n) EXPECT_EQ(m.kanaly[n].etykieta, "L" + std::to_string(n));
    EXPECT_EQ(m.kanaly[5].plikCzujnika, "przemieszczenie_Y.txt");
    EXPECT_EQ(m.kanaly[6].mnoznik, 12.5f);
}

// The unit row: read through the entry's column like every other row, kept as the file's
// bytes (Windows-1250), empty when the file has none; binding stores it with the channel.
TEST(PrzypiszCzujniki, TheUnitRowGoesWithTheChannel) {
    FolderCzujnikow f;
    // The literal is split before the C because C is a hex digit and would otherwise become part
    // of the \xB0 escape; the m after \xB5 is not one and needs no split.
    f.zapisz("trzy.txt", "Chanel L4 L5 L6\r\nInput 4 5 6\r\nS_C 0 0 0\r\ns_b 1 1 1\r\nJednostka mm \xB5m/m \xB0" "C\r\n");
    f.zapisz("jedna.txt", plik("L1", "1", "0", "1") + "Jednostka bar\r\n");
    f.zapisz("bez.txt", plik("L2", "2", "0", "1"));
    Okna o;
    TQD72 m;
    przypiszCzujniki(m, {"trzy.txt,L4", "trzy.txt,L5", "trzy.txt,L6", "jedna.txt", "bez.txt"}, f.tekst(), o.czujniki,
                     o.status());
    EXPECT_TRUE(o.statusy.empty());
    EXPECT_TRUE(o.komunikaty.empty());
    EXPECT_EQ(m.kanaly[4].jednostka, "mm");
    EXPECT_EQ(m.kanaly[5].jednostka, "\xB5m/m");
    EXPECT_EQ(m.kanaly[6].jednostka, "\xB0" "C");
    EXPECT_EQ(m.kanaly[1].jednostka, "bar");
    EXPECT_EQ(m.kanaly[2].jednostka, "");
    // Shows that bez.txt did bind, so its empty unit comes from the absent row and not from a
    // rejected entry.
    EXPECT_EQ(m.kanaly[2].etykieta, "L2");
}

// Only a name of letters, digits, "_" and "-" maps to a logger's folder: names come over
// the network and must never reach outside sensors/.
TEST(FolderyLoggerow, OnlySafeNamesMapToAFolder) {
    // The dot is refused anywhere in a name, which rules out "." and ".." as well as "QD72.A"; a
    // lone "-" passes, as there is no rule for the first character.
    const std::pair<const char*, bool> nazwy[] = {
        {"QD72L4N7608", true}, {"qd72_a-1", true}, {"Z", true},   {"", false},
        {"..", false},         {".", false},       {"a/b", false}, {"QD72 A", false},
        {"QD72.A", false},     {"QD72\xB9", false}, {"a\\b", false}, {"-", true},
    };
    for (const auto& [nazwa, dobra] : nazwy) EXPECT_EQ(nazwaFolderuLoggera(nazwa), dobra) << nazwa;

    FolderCzujnikow f;
    f.zapisz("wspolny.txt", plik("L1", "1", "0", "1"));
    // All four are real folders, but "QD72.C" and ".ukryty" fail the name rule. QD72B is created
    // before QD72A, while the expected list is in name order.
    for (const char* d : {"QD72B", "QD72A", "QD72.C", ".ukryty"}) fs::create_directory(f.sciezka() / d);
    // A valid logger name on a plain file: it is left out of the logger folders, yet appears in
    // the sensors list, which does not ask for a .txt ending.
    f.zapisz("QD72D", "a file, not a folder");
    // Needs the folder made above, because opening an output stream does not create directories.
    f.zapisz("QD72A/a.txt", plik("L1", "1", "0", "1"));
    EXPECT_EQ(folderyLoggerow(f.tekst()), (std::vector<std::string>{"QD72A", "QD72B"}));
    // The shared list never shows a folder.
    EXPECT_EQ(listaCzujnikow(f.tekst()), (std::vector<std::string>{"QD72D", "wspolny.txt"}));
}
