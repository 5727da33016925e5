// The pipeline's file: a record goes to the folder and name of its tick, every time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "recording/rejestrator.h"

using namespace qd72;

namespace {

QByteArray czytaj(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A start-up folder with a measurement folder "pomiary" in it, recording into x.avd.
struct Foldery {
    QTemporaryDir start;
    QString pomiary = QDir(start.path()).filePath("pomiary");
    TRejestrator r{start.path()};
    TQD72 m;
    UstawieniaZapisu u;
    Foldery() {
        QDir().mkpath(pomiary);
        u.folder = pomiary;
        u.nazwa = "x.avd";
    }
    WynikZapisu rekord(const char* linia) { return r.przetworz(m, linia, u, Czas{}); }
};

}  // namespace

// The measurement folder goes away: records go into the start-up folder (said by the
// result), and the first record after the folder is back goes into it again.
TEST(Rejestrator, ARecordFollowsItsFolderAwayAndBack) {
    Foldery f;
    const QString& pomiary = f.pomiary;
    const QTemporaryDir& start = f.start;

    WynikZapisu w = f.rekord("QD72A 00:00:01 < >");
    EXPECT_TRUE(w.zapisany());
    EXPECT_FALSE(w.folderZastepczy);
    EXPECT_EQ(czytaj(pomiary + "/x.avd").count("\r\n"), 1);

    ASSERT_TRUE(QDir(pomiary).removeRecursively());
    w = f.rekord("QD72B 00:00:01 < >");
    EXPECT_TRUE(w.zapisany()) << w.bladOpis().toStdString();
    EXPECT_TRUE(w.folderZastepczy);
    EXPECT_TRUE(czytaj(start.path() + "/x.avd").startsWith("QD72B "));

    ASSERT_TRUE(QDir().mkpath(pomiary));
    w = f.rekord("QD72C 00:00:01 < >");
    EXPECT_TRUE(w.zapisany());
    EXPECT_FALSE(w.folderZastepczy);
    EXPECT_TRUE(czytaj(pomiary + "/x.avd").startsWith("QD72C "));
    EXPECT_EQ(czytaj(start.path() + "/x.avd").count("\r\n"), 1);
}

// A folder replaced under the same name (renamed away, a new one made) is followed too.
TEST(Rejestrator, AFolderReplacedUnderItsNameIsTheNewOne) {
    Foldery f;
    f.rekord("QD72A 00:00:01 < >");
    ASSERT_TRUE(QDir(f.start.path()).rename("pomiary", "stare"));
    ASSERT_TRUE(QDir().mkpath(f.pomiary));
    // Within a second of looking again at its path, the record goes to the new folder.
    for (int i = 0; i < 30 && czytaj(f.pomiary + "/x.avd").isEmpty(); ++i) {
        f.rekord("QD72B 00:00:01 < >");
        QThread::msleep(50);
    }
    EXPECT_TRUE(czytaj(f.pomiary + "/x.avd").startsWith("QD72B "));
    EXPECT_TRUE(czytaj(f.start.path() + "/stare/x.avd").startsWith("QD72A "));
}
