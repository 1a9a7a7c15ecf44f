// The dialogs the language tests open, each made with fixture data, and a
// walk over a shown dialog's tab pages.
#ifndef TALVEX_TESTS_ADMIN_EVERYDIALOG_H
#define TALVEX_TESTS_ADMIN_EVERYDIALOG_H

#include "PageTestSupport.h"

#include "DialogCreateCsrs.h"
#include "DialogViewCertInfo.h"
#include "DialogViewCrlsInfo.h"
#include "ViewInfo.h"
#include "Widgets.h"

#include <QTabWidget>

#include <functional>
#include <vector>

struct DialogToOpen {
    const char* what;
    std::function<QWidget*()> make;
};

// The request form, the key usage chooser, the certificate and revocation
// list viewers and the key information.
inline std::vector<DialogToOpen> everyDialog()
{
    const QString cert = QString::fromLatin1(fixture("asn/ee256.der").toBase64());
    const QString crl = QString::fromLatin1(fixture("asn/crl_v2.der").toBase64());
    return {
        {"request form", [] { return new DialogCreateCsrs; }},
        {"key usage chooser",
         [] {
             auto* d = new SelectionDialog(false);
             d->addKeyUsageChoices({"digitalSignature"});
             return d;
         }},
        {"certificate viewer", [cert] { return new DialogViewCertInfo("U", cert, "", "", nullptr); }},
        {"revocation list viewer", [crl] { return new DialogViewCrlsInfo("L", crl); }},
        {"key information",
         [] {
             return new ViewInfo({{"name", "k"}, {"algorithm", "1.2.643.7.1.1.6.1"}, {"usi", "U"}}, "T", true);
         }},
    };
}

// Shows the dialog and checks it on every page of its tabs (once, when it
// has none).
inline void onEveryPage(QWidget* dialog, const std::function<void()>& check)
{
    dialog->show();
    auto* tabs = dialog->findChild<QTabWidget*>();
    const int pages = tabs ? tabs->count() : 1;
    for (int i = 0; i < pages; ++i) {
        if (tabs)
            tabs->setCurrentIndex(i);
        check();
    }
}

#endif
