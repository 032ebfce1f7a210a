/*
 * Tests the page-file helpers: random 32-digit hex names, fresh paths in a hidden data folder
 * under Documents, and falling back to the home folder and then the temp folder. It also tests the
 * removal of old scan files and the check for whether a path is a page file. init empties the
 * shared temporary home and points HOME and XDG_CONFIG_HOME at it before every case.
 * cleanupTestCase restores the values that initTestCase saved.
 */
#include "core/PageFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The Documents folder is derived from HOME and XDG_CONFIG_HOME on every call,
// so each case points them at a temporary home of its own.
class TestPageFiles : public QObject
{
    Q_OBJECT

private:
    // A single temporary directory is reused by all cases; init deletes and recreates it each
    // time.
    QTemporaryDir m_home;
    QByteArray m_oldHome;
    QByteArray m_oldXdg;

    void touch(const QString& path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

private slots:
    void initTestCase()
    {
        m_oldHome = qgetenv("HOME");
        m_oldXdg = qgetenv("XDG_CONFIG_HOME");
    }
    void cleanupTestCase()
    {
        qputenv("HOME", m_oldHome);
        qputenv("XDG_CONFIG_HOME", m_oldXdg);
    }
    void init()
    {
        QVERIFY(m_home.isValid());
        // removeRecursively also deletes the folder itself, so mkpath recreates it empty.
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
        qputenv("HOME", m_home.path().toLocal8Bit());
        // Points the config folder inside the temporary home too, so both variables come from it.
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toLocal8Bit());
    }

    void uuidNameIs32LowerHex()
    {
        const QString a = makeUuidName();
        const QString b = makeUuidName();
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(a).hasMatch());
        QVERIFY(a != b);
    }

    void pathsAreFreshAndInDocuments()
    {
        QDir(m_home.path()).mkpath("Documents");
        const QString a = makeDataFilePath("png");
        const QString b = makeDataFilePath("png");
        QVERIFY(a != b);
        QCOMPARE(QFileInfo(a).absolutePath(), QFileInfo(b).absolutePath());
        // With a writable Documents, paths go to Documents/.scandata. The call creates the folder
        // but not the file, as the checks below show.
        QCOMPARE(QFileInfo(a).absolutePath(), m_home.path() + "/Documents/.scandata");
        QVERIFY(QRegularExpression("/[0-9a-f]{32}\\.png$").match(a).hasMatch());
        QVERIFY(QFileInfo(a).isAbsolute());
        QVERIFY(!QFile::exists(a));
        QVERIFY(QDir(m_home.path() + "/Documents/.scandata").exists());
    }

    void missingOrReadOnlyDocumentsFallsBackToHome_data()
    {
        QTest::addColumn<bool>("makeDocs");
        QTest::newRow("missing") << false;
        QTest::newRow("read-only") << true;
    }
    void missingOrReadOnlyDocumentsFallsBackToHome()
    {
        QFETCH(bool, makeDocs);
        if (makeDocs) {
            QDir(m_home.path()).mkpath("Documents");
            // Read and execute only; if the folder is still writable, the process ignores
            // permissions and the case cannot be tested.
            QFile::setPermissions(m_home.path() + "/Documents", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            if (QFileInfo(m_home.path() + "/Documents").isWritable())
                QSKIP("running with rights that ignore permissions");
        }
        const QString p = makeDataFilePath("png");
        QCOMPARE(QFileInfo(p).absolutePath(), m_home.path() + "/.scandata");
        // Restores write access so that the next init can delete the folder.
        QFile::setPermissions(m_home.path() + "/Documents", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void uncreatableFolderFallsBackToTemp()
    {
        // A file where the data folder should be makes it impossible to create.
        touch(m_home.path() + "/.scandata");
        const QString p = makeDataFilePath("png");
        // The temp folder is compared in absolute form.
        QCOMPARE(QFileInfo(p).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    }

    void removeOldScanFilesRemovesOnlyPngFiles()
    {
        const QString folder = m_home.path() + "/.scandata";
        // A folder named sub.png, a .jpg file and a hidden .png must survive; only the plain .png
        // files, in any letter case, are removed.
        QDir().mkpath(folder + "/sub.png");
        touch(folder + "/a.png");
        touch(folder + "/B.PNG");
        touch(folder + "/c.jpg");
        touch(folder + "/.hidden.png");
        removeOldScanFiles();
        QVERIFY(!QFile::exists(folder + "/a.png"));
        QVERIFY(!QFile::exists(folder + "/B.PNG"));
        QVERIFY(QFile::exists(folder + "/c.jpg"));
        QVERIFY(QFile::exists(folder + "/.hidden.png"));
        QVERIFY(QDir(folder + "/sub.png").exists());
    }

    void pageFilesAreTheDataFolderOnes()
    {
        const QString page = makeDataFilePath("png");
        // A page file is a 32-hex .png in the data folder. Other names, other extensions, other
        // folders and the empty string are all rejected.
        QVERIFY(isPageFile(page));
        QVERIFY(!isPageFile(QFileInfo(page).absolutePath() + "/holiday.png"));
        QVERIFY(!isPageFile(QFileInfo(page).absolutePath() + "/" + makeUuidName() + ".jpg"));
        QVERIFY(!isPageFile(m_home.path() + "/" + QFileInfo(page).fileName()));
        QVERIFY(!isPageFile(QString()));
    }

    void removeOldScanFilesCreatesMissingFolder()
    {
        // No Documents folder exists here, so the home fallback folder is created by the removal
        // itself.
        removeOldScanFiles();
        QVERIFY(QDir(m_home.path() + "/.scandata").exists());
    }

    void temporaryFallbackKeepsOtherProgramsFiles()
    {
        // The file blocks the data folder, so the temp folder is used, with TMPDIR pointed at a
        // private directory below.
        touch(m_home.path() + "/.scandata");
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        const QString ours = tmp.path() + "/" + makeUuidName() + ".png";
        const QString theirs = tmp.path() + "/screenshot.png";
        // In the temp fallback only names that a page file could have are removed; an upper-case
        // hex name and another program's file are kept.
        const QString upper = tmp.path() + "/" + makeUuidName().toUpper() + ".png";
        touch(ours);
        touch(theirs);
        touch(upper);
        removeOldScanFiles();
        // Restores TMPDIR exactly, unsetting it if it was not set before, since an empty value is
        // not the same as an unset variable.
        if (hadTmp)
            qputenv("TMPDIR", oldTmp);
        else
            qunsetenv("TMPDIR");
        QVERIFY(!QFile::exists(ours));
        QVERIFY(QFile::exists(theirs));
        QVERIFY(QFile::exists(upper));
    }
};

QTEST_GUILESS_MAIN(TestPageFiles)
#include "tst_pagefiles.moc"
