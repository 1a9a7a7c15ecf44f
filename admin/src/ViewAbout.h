// The first page: the versions of the service and its modules, and the
// self-test, integrity and random-generator test buttons.
#ifndef TALVEX_ADMIN_VIEWABOUT_H
#define TALVEX_ADMIN_VIEWABOUT_H

#include "Requester.h"
#include "Settings.h"

class QGridLayout;
class TreeWidget;

// Each signal here has a slot of matching name that takes the reply as a ReplyRecord.
// responseSelftest is the one slot with no signal to pair with it.
class ViewAbout : public ViewWidget {
    Q_OBJECT
public:
    explicit ViewAbout(QWidget* parent = nullptr);
    ~ViewAbout() override;

    // Hands out the page's own tree, not a copy, so a change made through the pointer shows on the
    // page.
    TreeWidget* tree() const { return tree_; }

signals:
    void sendRequestGetVersion();
    void sendRequestGetVersionStorage();
    void sendRequestGetVersionEngine();
    void sendRequestGetVersionXML();
    void sendRequestGetVersionUTM();
    void sendRequestGetVersionAuth();
    void sendRequestGetVersionKMan();

public slots:
    void responseGetVersion(ReplyRecord response);
    void responseGetVersionStorage(ReplyRecord response);
    void responseGetVersionEngine(ReplyRecord response);
    void responseGetVersionXML(ReplyRecord response);
    void responseGetVersionUTM(ReplyRecord response);
    void responseGetVersionAuth(ReplyRecord response);
    void responseGetVersionKMan(ReplyRecord response);
    void responseSelftest(ReplyRecord response);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _createSelftestSection();
    void _addModuleSection(const QString& title, const QString& description,
                           const ReplyRecord& reply);
    // Static, so it works only on the grid and reply passed in and cannot touch tree_ or other
    // state of the page.
    static void _fillVersionGrid(QGridLayout* grid, const ReplyRecord& reply, bool fullVersion);
    void _onIntegrityResult(bool success);
    void _onSelftestRngResult(bool success);

    // Has no default value, so the constructor must set it before tree() is called.
    TreeWidget* tree_;
};

#endif
