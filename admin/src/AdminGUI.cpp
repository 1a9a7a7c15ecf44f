#include "AdminGUI.h"

#include "Pages.h"
#include "Requester.h"
#include "Settings.h"
#include "ViewSettings.h"
#include "Widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTimer>

AdminGUI::AdminGUI(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    setWindowTitle(tr("Талвекс v") + "1.0");
    setWindowIcon(QIcon(":/admin.png"));
    setContentsMargins(0, 0, 0, 0);
    setMainStatusBar(statusBar());

    tabWidget = new TabWidget;
    QFont font = tabWidget->tabBar()->font();
    font.setPointSize(12);
    tabWidget->tabBar()->setFont(font);
    setCentralWidget(tabWidget);
    connect(tabWidget, &QTabWidget::currentChanged, this, [] { clearStatusMessage(); });
    addPages();

    // Larger with a larger font, so that the tabs' and the lists' texts fit.
    setMinimumSize(fontSized(this, QSize(750, 500)));
    resize(minimumSize());
    setAttribute(Qt::WA_Resized);

    connect(this, &AdminGUI::translateAll, this, &AdminGUI::_translateAll);
    connect(Requester::instance(), &Requester::requestsIdle, this, [this] {
        if (rebuildWaiting)
            QTimer::singleShot(0, this, &AdminGUI::_translateAll);
    });
    connectionChanged(false);
}

void AdminGUI::addPages()
{
    addView(new ViewAbout, tr("СКЗИ"));
    addView(new ViewKeysList, tr("Список ключей"));
    addView(new ViewCertsStorage, tr("Хранилище сертификатов"));
    addView(new ViewSettings, tr("Настройки"));
    tabWidget->setCurrentIndex(tabWidget->count() - 1);
}

void AdminGUI::addView(ViewWidget* page, const QString& label)
{
    connect(page, &ViewWidget::setTranslation, this, &AdminGUI::setTranslation);
    connect(this, &AdminGUI::updateConnection, page, &ViewWidget::updateConnection);
    tabWidget->addTab(page, label);
}

void AdminGUI::connectionChanged(bool v)
{
    connected = v;
    const int last = tabWidget->count() - 1;
    const int current = tabWidget->currentIndex();
    // The page the user was on when the connection went, for its return.
    if (!v && current != last)
        pageBeforeLoss = current;
    for (int i = 0; i < last; ++i)
        tabWidget->setTabEnabled(i, v);
    if (!v)
        tabWidget->setCurrentIndex(last);
    else if (current == last && pageBeforeLoss >= 0 && pageBeforeLoss < last)
        tabWidget->setCurrentIndex(pageBeforeLoss);
    if (v)
        pageBeforeLoss = -1;
    emit updateConnection(v);
}

void AdminGUI::setGUIEnabled(bool v) { setEnabled(v); }

void AdminGUI::keyPressEvent(QKeyEvent* event)
{
    // A button outside a dialog leaves Enter to its window.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == 0 && button && button->window() == this &&
        button->isEnabled()) {
        button->click();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void AdminGUI::_translateAll()
{
    // A page waiting for a reply is on the stack: rebuild once no request
    // waits, so no reply reaches a page that is gone.
    Requester* requester = Requester::instance();
    if (requester->isWaiting()) {
        rebuildWaiting = true;
        return;
    }
    rebuildWaiting = false;
    QWidget* focused = focusWidget();
    QWidget* shown = tabWidget->currentWidget();
    const int place = focused && shown && shown->isAncestorOf(focused)
                          ? static_cast<int>(shown->findChildren<QWidget*>().indexOf(focused))
                          : -1;
    const bool onTabBar = focused == tabWidget->tabBar();
    const int index = tabWidget->currentIndex();
    // The window stays up while its pages are made again, so that it keeps
    // the keyboard; no page shows (and asks the service) before the last.
    tabWidget->hide();
    setWindowTitle(tr("Талвекс v") + "1.0");
    for (int i = tabWidget->count() - 1; i >= 0; --i) {
        QWidget* page = tabWidget->widget(i);
        tabWidget->removeTab(i);
        page->deleteLater();
    }
    addPages();
    connectionChanged(connected);
    tabWidget->show();
    restoreFocus(tabWidget->currentIndex() == index ? place : -1, onTabBar);
}

void AdminGUI::restoreFocus(int place, bool onTabBar)
{
    QWidget* page = tabWidget->currentWidget();
    const auto takes = [page](QWidget* widget) {
        return widget && widget->isEnabled() && widget->isVisibleTo(page) && (widget->focusPolicy() & Qt::TabFocus);
    };
    QWidget* target = nullptr;
    if (!onTabBar && page) {
        const QList<QWidget*> widgets = page->findChildren<QWidget*>();
        if (place >= 0 && place < widgets.size() && takes(widgets.at(place)))
            target = widgets.at(place);
        // The page's first control in the order Tab takes.
        for (QWidget* next = page->nextInFocusChain(); !target && next && next != page; next = next->nextInFocusChain())
            if (page->isAncestorOf(next) && takes(next))
                target = next;
    }
    if (!target)
        target = tabWidget->tabBar();
    target->setFocus(Qt::OtherFocusReason);
}
