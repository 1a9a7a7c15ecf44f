// The fixture of the page tests: a logged-in client against the scripted
// service, a fresh profile whose ExportPath is a temporary folder, and the
// main status bar.
#ifndef TALVEX_TESTS_ADMIN_PAGETESTSUPPORT_H
#define TALVEX_TESTS_ADMIN_PAGETESTSUPPORT_H

#include "AdminTestSupport.h"
#include "FakeService.h"

#include "Requester.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStatusBar>

#include <sys/stat.h>

#include <memory>

inline FakeService& service()
{
    static FakeService* fake = new FakeService;
    return *fake;
}

inline Canned json(const QByteArray& body, int status = 200, int delayMs = 0)
{
    return Canned{status, body, delayMs};
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray fixture(const QString& name)
{
    return fileBytes(QString(TALVEX_TEST_DATA) + "/" + name);
}

inline int fileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Requests other than the log-in, as "METHOD path".
inline QStringList sent()
{
    QStringList out;
    for (const Recorded& r : service().work())
        out << r.method + " " + r.path;
    return out;
}

class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service().clear();
        desktop().reset();
        QDir(testHome() + "/.Talvex").removeRecursively();
        makeOwnerOnlyFolder(testHome() + "/.Talvex/logs");
        exportDir = testHome() + "/export/";
        QDir(exportDir).removeRecursively();
        QDir().mkpath(exportDir);
        settings = std::make_unique<Settings>(testHome() + "/.Talvex/config_admin.ini");
        settings->setValue("ExportPath", exportDir);
        Settings::setInstance(settings.get());
        resetLogPath();
        setMainStatusBar(&bar);
        Requester* r = Requester::instance();
        r->timeouts = Requester::Timeouts();
        service().reply("POST", "/api/authenticate/user",
                        json("\"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV1234567890\""));
        r->setUrl(QString::number(service().port()));
        ASSERT_TRUE(r->isConnected());
        service().forget();
        desktop().reset();
    }
    void TearDown() override
    {
        Interaction::install(&desktop());
        setMainStatusBar(nullptr);
        Settings::setInstance(nullptr);
    }

    QString status() const { return bar.currentMessage(); }

    QStatusBar bar;
    QString exportDir;
    std::unique_ptr<Settings> settings;
};

#endif
