// The order of the system calls that make a replacement durable: the new content is on the
// disk (fsync of the temporary file) before it takes the old file's place (rename), and the
// rename is made durable (fsync of the folder) after it. Without the first fsync a power cut
// can leave an empty settings or sensor file. The calls are watched by interposing fsync and
// rename in this program; each logs the path its descriptor or arguments name.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/plik.h"

namespace {

std::vector<std::string>* dziennik = nullptr;

std::string sciezkaDeskryptora(int fd) {
    char cel[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), cel, sizeof cel - 1);
    return n > 0 ? std::string(cel, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto prawdziwy = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    if (dziennik) dziennik->push_back("fsync " + sciezkaDeskryptora(fd));
    return prawdziwy(fd);
}

extern "C" int rename(const char* stara, const char* nowa) noexcept {
    using Rename = int (*)(const char*, const char*);
    static const auto prawdziwy = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (dziennik) dziennik->push_back(std::string("rename ") + stara + " " + nowa);
    return prawdziwy(stara, nowa);
}

namespace fs = std::filesystem;

TEST(KolejnoscZapisu, TheCopyIsOnDiskBeforeItsRenameAndTheFolderAfter) {
    char wzor[] = "/tmp/qd72kolejnoscXXXXXX";
    ASSERT_NE(::mkdtemp(wzor), nullptr);
    const fs::path folder = fs::canonical(wzor);
    const fs::path cel = folder / "qd72progconfig.txt";
    const fs::path tymczasowy = folder / ".qd72progconfig.txt.tmp";
    std::vector<std::string> wywolania;
    dziennik = &wywolania;
    EXPECT_FALSE(qd72::zastapPlik(cel, "com3\r\n"));
    // Several files together: every copy on disk before the first rename.
    EXPECT_FALSE(qd72::zastapPliki({{folder / "a.txt", "a"}, {folder / "b.txt", "b"}}));
    dziennik = nullptr;
    const std::vector<std::string> oczekiwane = {
        "fsync " + tymczasowy.string(),
        "rename " + tymczasowy.string() + " " + cel.string(),
        "fsync " + folder.string(),
        "fsync " + (folder / ".a.txt.tmp").string(),
        "fsync " + (folder / ".b.txt.tmp").string(),
        "rename " + (folder / ".a.txt.tmp").string() + " " + (folder / "a.txt").string(),
        "rename " + (folder / ".b.txt.tmp").string() + " " + (folder / "b.txt").string(),
        "fsync " + folder.string(),
    };
    EXPECT_EQ(wywolania, oczekiwane);
    fs::remove_all(folder);
}
