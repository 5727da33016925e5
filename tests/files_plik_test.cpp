// Whole-file replacement and whole-line appends under the failures a field machine meets:
// a full disk or a file size limit part way, a read-only file, a symbolic link, a kill
// between writing and renaming.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/plik.h"

namespace qd72 {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own from mkdtemp, so the entry counts below are exact. The size
// limit belongs to the whole process and would outlive a test, which is why TearDown lifts it.
class PlikTest : public ::testing::Test {
protected:
    fs::path folder;
    void SetUp() override {
        char wzor[] = "/tmp/qd72plikXXXXXX";
        ASSERT_NE(::mkdtemp(wzor), nullptr);
        folder = wzor;
    }
    void TearDown() override {
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        // This also covers a test that an ASSERT ended while the limit was low. Only the soft
        // limit was lowered, so it may rise to the hard one again.
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &r);
        fs::remove_all(folder);
    }
    // A file that cannot be opened reads as empty, so comparing with non-empty text also proves
    // that the file exists.
    static std::string tresc(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void zapisz(const fs::path& p, const std::string& t) { std::ofstream(p, std::ios::binary) << t; }
    // Writes past this many bytes of any file fail (as on a full disk), without a signal.
    static void limitRozmiaru(rlim_t bajty) {
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = bajty;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    // Counts direct entries, subfolders and dot files included, so a forgotten hidden temporary
    // file shows up.
    std::size_t plikowWFolderze() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
};

TEST_F(PlikTest, ReplacesWholeKeepingPermissionsAndLinks) {
    const fs::path p = folder / "qd72progconfig.txt";
    zapisz(p, "old\r\n");
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    // The result is the error, if there was one: false means the replacement succeeded.
    ASSERT_FALSE(zastapPlik(p, "new\r\n"));
    EXPECT_EQ(tresc(p), "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link stays a link; the file it points to gets the content.
    fs::create_directory(folder / "real");
    zapisz(folder / "real" / "czujnik.txt", "S_C 0.1\r\n");
    // The target is relative to the link's own folder, not to the working directory of the test.
    fs::create_symlink("real/czujnik.txt", folder / "link.txt");
    ASSERT_FALSE(zastapPlik(folder / "link.txt", "S_C -2.5\r\n"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_EQ(tresc(folder / "real" / "czujnik.txt"), "S_C -2.5\r\n");
    // The three are qd72progconfig.txt, real and link.txt.
    EXPECT_EQ(plikowWFolderze(), 3u);  // no temporary file left anywhere
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "real"), fs::directory_iterator()), 1);
}

TEST_F(PlikTest, AFailedReplacementLeavesTheOldFileWhole) {
    const fs::path p = folder / "qd72progconfig.txt";
    const std::string stara = "com3\r\n/home/op\r\n8011\r\npomiary.avd\r\n";
    // One way to fail: a step that sets it up, the options for the call and the errno expected
    // back. The hook in the second case returns false to stop before the rename, which is reported
    // as EIO.
    struct Przypadek {
        const char* nazwa;
        std::function<void()> przygotuj;
        OpcjeZastapienia opcje;
        int kod;
    } przypadki[] = {
        {"disk full part way", [] { limitRozmiaru(10); }, {}, EFBIG},
        {"killed before the rename", [] {}, {{}, [](const fs::path&) { return false; }}, EIO},
        {"read-only file", [&] { ::chmod(p.c_str(), 0444); }, {}, EACCES},
    };
    for (auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        ::chmod(p.c_str(), 0644);
        zapisz(p, stara);
        // Must follow the write of the old content: its 35 bytes would not fit under the 10-byte
        // limit, and a read-only file could refuse them.
        c.przygotuj();
        const auto b = zastapPlik(p, std::string(4096, 'x'), c.opcje);
        limitRozmiaru(RLIM_INFINITY);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->kod, c.kod);
        EXPECT_FALSE(b->opis().empty());
        ::chmod(p.c_str(), 0644);
        EXPECT_EQ(tresc(p), stara);
        // Only the old file remains, so the temporary one is removed after every one of these
        // failures, the stopped rename included.
        EXPECT_EQ(plikowWFolderze(), 1u);
    }
}

TEST_F(PlikTest, ATemporaryFileLeftByAKillGoesWithTheNextWrite) {
    const fs::path p = folder / "qd72progconfig.txt";
    // This is the name a replacement of p uses for its own temporary file. The leftover is longer
    // than the new content, so writing over it without truncating would leave a tail.
    zapisz(folder / ".qd72progconfig.txt.tmp", "left by a killed write");
    ASSERT_FALSE(zastapPlik(p, "com3\r\n"));
    EXPECT_EQ(tresc(p), "com3\r\n");
    EXPECT_EQ(plikowWFolderze(), 1u);
}

TEST_F(PlikTest, AFixedTemporaryNameLeftOverIsDeletedFirst) {
    const fs::path p = folder / "czujnik.txt";
    zapisz(p, "S_C 0.1\r\n");
    zapisz(folder / "newparametercreate.tmp", "left by a killed run");
    OpcjeZastapienia o;
    // Takes the place of the default name made from the target's.
    o.nazwaTymczasowa = "newparametercreate.tmp";
    ASSERT_FALSE(zastapPlik(p, "S_C 0.2\r\n", o));
    EXPECT_EQ(tresc(p), "S_C 0.2\r\n");
    EXPECT_FALSE(fs::exists(folder / "newparametercreate.tmp"));
}

TEST_F(PlikTest, AppendIsWholeOrNotAtAll) {
    const fs::path p = folder / "pomiary.avd";
    const std::string rekord = "QD72L4N7608 2026-12-14 09:30:00 L1 -29.89";  // 41 bytes, 43 with CR LF
    ASSERT_FALSE(dopiszLinie(p, rekord));
    EXPECT_EQ(tresc(p), rekord + "\r\n");

    // The next record crosses the size limit: the process lives on, the file keeps its size.
    limitRozmiaru(43 + 20);
    // Only 20 of the 43 bytes fit below the limit of 63, so a partly written record has to be cut
    // off again to bring the size back to 43.
    const auto b = dopiszLinie(p, rekord);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->etap, BladPliku::Etap::zapis);
    EXPECT_EQ(b->kod, EFBIG);
    EXPECT_EQ(fs::file_size(p), 43u);
    // Exactly at the limit still fits.
    limitRozmiaru(43 + 43);
    EXPECT_FALSE(dopiszLinie(p, rekord));
    limitRozmiaru(RLIM_INFINITY);
    // Had the failed append left any bytes behind, this record would not start on a line of its
    // own.
    EXPECT_FALSE(dopiszLinie(p, "QD72L4N7609 2026-12-14 09:30:01"));
    EXPECT_EQ(tresc(p), rekord + "\r\n" + rekord + "\r\nQD72L4N7609 2026-12-14 09:30:01\r\n");
}

TEST_F(PlikTest, AppendThatCannotOpenSaysSo) {
    // Appending creates a missing file, as the test above shows, but not a missing folder.
    const auto b = dopiszLinie(folder / "no-such-folder" / "pomiary.avd", "x");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->etap, BladPliku::Etap::otwarcie);
    EXPECT_EQ(b->kod, ENOENT);
    fs::create_directory(folder / "katalog.avd");
    EXPECT_TRUE(dopiszLinie(folder / "katalog.avd", "x"));
}

TEST_F(PlikTest, ReadsUpToItsLimit) {
    const fs::path p = folder / "qd72editline.txt";
    zapisz(p, std::string(100, 'a'));
    BladPliku b;
    // Here true means success, unlike the writing calls. The limit is inclusive: 100 bytes pass at
    // 100, while at 99 the read fails with EFBIG instead of returning a shortened text.
    ASSERT_TRUE(czytajPlik(p, 100, &b));
    EXPECT_FALSE(czytajPlik(p, 99, &b));
    EXPECT_EQ(b.kod, EFBIG);
    EXPECT_FALSE(czytajPlik(folder, 100, &b));  // a folder is no file
    EXPECT_FALSE(czytajPlik(folder / "none", 100, &b));
    EXPECT_EQ(b.kod, ENOENT);
}

}  // namespace
}  // namespace qd72
