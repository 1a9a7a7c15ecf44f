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
#include <QStatusBar>
#include <QTableWidget>

#include <memory>

inline QByteArray fixture(const QString& name)
{
    return fileBytes(QString(TALVEX_TEST_DATA) + "/" + name);
}

// The texts of a table column, top to bottom; a cell without item is "".
inline QStringList tableColumn(const QTableWidget* table, int c)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << (table->item(r, c) ? table->item(r, c)->text() : QString());
    return out;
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
        settings = freshProfile();
        exportDir = testHome() + "/export/";
        QDir(exportDir).removeRecursively();
        QDir().mkpath(exportDir);
        settings->setValue("ExportPath", exportDir);
        setMainStatusBar(&bar);
        Requester* r = Requester::instance();
        r->timeouts = Requester::Timeouts();
        service().reply("POST", "/api/authenticate/user",
                        json("\"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ234567\""));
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
