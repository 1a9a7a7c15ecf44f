/*
 * Fills a tree with a row of self-test buttons and, below it, version sections for the service's
 * modules. Showing the page while the tree is still thin clears it and emits the version requests;
 * Requester delivers the replies as signals, and each reply handler appends its section at the
 * end. Sections therefore stand in the order of the replies, and the first one after the buttons
 * is the one that may show the full version. Test results take another path: they open a dialog or
 * a message box and leave the tree alone.
 */
#include "ViewAbout.h"

#include "Interaction.h"
#include "Vocabulary.h"
#include "Widgets.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The connections are made once, here, and not at each showing, since a repeated connect would
// deliver each reply twice. Requester is shared by the process, so a reply arrives here whoever
// asked for it and whether or not the page is visible.
ViewAbout::ViewAbout(QWidget* parent) : ViewWidget(parent), tree_(new TreeWidget)
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);

    Requester* r = Requester::instance();
    connect(this, &ViewAbout::sendRequestGetVersion, r, &Requester::sendRequestGetVersion);
    connect(this, &ViewAbout::sendRequestGetVersionStorage, r, &Requester::sendRequestGetVersionStorage);
    connect(this, &ViewAbout::sendRequestGetVersionEngine, r, &Requester::sendRequestGetVersionEngine);
    connect(this, &ViewAbout::sendRequestGetVersionXML, r, &Requester::sendRequestGetVersionXML);
    connect(this, &ViewAbout::sendRequestGetVersionUTM, r, &Requester::sendRequestGetVersionUTM);
    connect(this, &ViewAbout::sendRequestGetVersionAuth, r, &Requester::sendRequestGetVersionAuth);
    connect(this, &ViewAbout::sendRequestGetVersionKMan, r, &Requester::sendRequestGetVersionKMan);
    connect(r, &Requester::sendResponseGetVersion, this, &ViewAbout::responseGetVersion);
    connect(r, &Requester::sendResponseGetVersionStorage, this, &ViewAbout::responseGetVersionStorage);
    connect(r, &Requester::sendResponseGetVersionEngine, this, &ViewAbout::responseGetVersionEngine);
    connect(r, &Requester::sendResponseGetVersionXML, this, &ViewAbout::responseGetVersionXML);
    connect(r, &Requester::sendResponseGetVersionUTM, this, &ViewAbout::responseGetVersionUTM);
    connect(r, &Requester::sendResponseGetVersionAuth, this, &ViewAbout::responseGetVersionAuth);
    connect(r, &Requester::sendResponseGetVersionKMan, this, &ViewAbout::responseGetVersionKMan);
    connect(r, &Requester::sendResponseSelftest, this, &ViewAbout::responseSelftest);
    connect(r, &Requester::sendResponseIntegrity, this, &ViewAbout::_onIntegrityResult);
    connect(r, &Requester::sendResponseSelftestRNG, this, &ViewAbout::_onSelftestRngResult);
}

ViewAbout::~ViewAbout()
{
    tree_->clear();
    // Deleting the tree takes it out of this widget's children, so the base destructor does not
    // delete it again.
    delete tree_;
}

void ViewAbout::showEvent(QShowEvent* event)
{
    ViewWidget::showEvent(event);
    // Runs at each showing, so a filled tree must be kept. The button row is one item, so five
    // module sections beside it are enough; with fewer, the tree is emptied and everything is
    // requested anew.
    if (tree_->topLevelItemCount() >= 6)
        return;
    tree_->clear();
    // Has to come before the requests: the button row must be the first item, because the full
    // version is chosen by counting items.
    _createSelftestSection();
    // Requested first, so that its reply can take the second place in the tree, where fullVersion
    // is shown. A new request belongs after this one.
    emit sendRequestGetVersion();
    emit sendRequestGetVersionUTM();
    emit sendRequestGetVersionAuth();
    emit sendRequestGetVersionStorage();
    emit sendRequestGetVersionKMan();
    emit sendRequestGetVersionXML();
    emit sendRequestGetVersionEngine();
}

void ViewAbout::_createSelftestSection()
{
    // Constructing the item with the tree as parent already appends it; setItemWidget below needs
    // an item that is in the tree.
    auto* item = new QTreeWidgetItem(tree_);
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 25, 15, 20);
    auto* selftest = new QPushButton(tr("Самотестирование"));
    auto* rng = new QPushButton(tr("Самотестирование ДСЧ"));
    auto* integrity = new QPushButton(tr("Контроль целостности СКЗИ"));
    grid->addWidget(selftest, 0, 0);
    grid->addWidget(rng, 0, 1);
    // Row 1, column 0, one row high and two columns wide: the button lies under both of the
    // others.
    grid->addWidget(integrity, 1, 0, 1, 2);
    Requester* r = Requester::instance();
    // The buttons call Requester directly rather than through signals of this page. Their results
    // return through the connections made in the constructor, so rebuilding the row does not touch
    // those.
    connect(selftest, &QPushButton::clicked, r, &Requester::sendRequestSelftest);
    connect(rng, &QPushButton::clicked, r, &Requester::sendRequestSelftestRNG);
    connect(integrity, &QPushButton::clicked, r, &Requester::sendRequestIntegrity);
    // The tree takes ownership of the box, and with it of the buttons.
    tree_->setItemWidget(item, 0, box);
}

void ViewAbout::_addModuleSection(const QString& title, const QString& description,
                                  const ReplyRecord& reply)
{
    auto* content = new QWidget;
    // An empty reply counts as a failed request. It still gets a section, with a notice in place
    // of the versions, so the reader sees which module did not report.
    if (!reply.isEmpty()) {
        // The test counts the items before this section is added: with only the button row there,
        // 1 + 1 == 2 and fullVersion is allowed. For the next section 2 + 1 is 3, and that field
        // is left out.
        auto* grid = new QGridLayout(content);
        grid->setAlignment(Qt::AlignTop);
        // The header is added below: this section is the second item for "СКЗИ".
        _fillVersionGrid(grid, reply, tree_->topLevelItemCount() + 1 == 2);
    } else {
        auto* layout = new QVBoxLayout(content);
        layout->setAlignment(Qt::AlignTop);
        layout->addWidget(new QLabel(tr("Не удалось загрузить информацию")));
    }
    // The content is complete before it is handed over, and the new section becomes the last item,
    // which responseGetVersion relies on.
    tree_->addInfoSection(title, description, content);
}

void ViewAbout::_fillVersionGrid(QGridLayout* grid, const ReplyRecord& reply, bool fullVersion)
{
    // Advances only for a field that is shown, so skipped ones leave no gap: a reply with just
    // version and apiVersion fills rows 0 and 1.
    int row = 0;
    // This list fixes the order on screen, whatever the order in the reply. Fields not named here
    // are ignored.
    for (const char* key : {"fullVersion", "version", "apiVersion"}) {
        if (!reply.contains(key) || (!fullVersion && QLatin1String(key) == "fullVersion"))
            continue;
        grid->addWidget(new QLabel(fieldLabel(key) + ": "), row, 0);
        grid->addWidget(new QLabel(reply.value(key)), row, 1);
        ++row;
    }
}

void ViewAbout::responseGetVersion(ReplyRecord response)
{
    _addModuleSection(tr("СКЗИ"), QString(), response);
    // The section just added is the last item, so count - 1 finds it. Only this section is opened
    // for the user.
    if (QTreeWidgetItem* item = tree_->topLevelItem(tree_->topLevelItemCount() - 1))
        item->setExpanded(true);
}

void ViewAbout::responseGetVersionUTM(ReplyRecord response)
{
    _addModuleSection(tr("Универсальный транспортный модуль"),
                      tr("Модуль подписи и проверки подписи сообщений Универсального транспортного "
                         "модуля (УТМ)"),
                      response);
}

void ViewAbout::responseGetVersionAuth(ReplyRecord response)
{
    _addModuleSection(tr("Аутентификация"), tr("Модуль аутентификации пользователей СКЗИ"), response);
}

// One reply serves two sections, since both certificate stores show the same version data. This
// makes the number of sections larger than the number of requests.
void ViewAbout::responseGetVersionStorage(ReplyRecord response)
{
    _addModuleSection(tr("Хранилище пользовательских сертификатов"),
                      tr("Модуль хранилища сертификатов пользователя и запросов на сертификат"),
                      response);
    _addModuleSection(tr("Хранилище корневых сертификатов"),
                      tr("Модуль хранилища сертификатов удостоверяющих центров, списков отзывов "
                         "сертификатов"),
                      response);
}

void ViewAbout::responseGetVersionKMan(ReplyRecord response)
{
    _addModuleSection(tr("Управление ключевой информацией"), tr("Модуль управления ключами СКЗИ"),
                      response);
}

void ViewAbout::responseGetVersionXML(ReplyRecord response)
{
    _addModuleSection(tr("XML подпись и шифрование"),
                      tr("Модуль подписи и проверки подписи, шифрования и расшифрования XML "
                         "документов"),
                      response);
}

void ViewAbout::responseGetVersionEngine(ReplyRecord response)
{
    _addModuleSection(tr("Криптографические примитивы"),
                      tr("Модуль криптографических алгоритмов, поддерживаемых СКЗИ"), response);
}

void ViewAbout::responseSelftest(ReplyRecord response)
{
    // Without any results there is nothing to tabulate, so no dialog opens.
    if (response.isEmpty())
        return;
    QDialog dialog(nullptr, Qt::Window | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(tr("Результат самотестирования"));
    dialog.setWindowIcon(QIcon(":/admin.png"));
    dialog.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(&dialog);
    // Has no parent until the layout takes it in below; from then on the dialog owns it and
    // deletes it.
    auto* table = new TableWidget;
    table->setObjectName("selftestTable");
    nameForReaders(table, dialog.windowTitle());
    table->setColumnCount(2);
    table->setHorizontalHeaderLabels({tr("Тест"), tr("Результат")});
    table->horizontalHeader()->setStretchLastSection(true);
    QStringList names = response.keys();
    // Sorted by the reply's own keys, not by the labels shown, so the order of rows does not
    // depend on the language.
    std::sort(names.begin(), names.end());
    const QString error = tr("Ошибка");
    for (const QString& name : names) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(fieldLabel(name)));
        auto* result = new QTableWidgetItem(response.value(name));
        // Red needs an exact match with the translated word; a result that merely contains it
        // keeps the normal colour.
        if (response.value(name) == error)
            result->setForeground(Qt::red);
        table->setItem(row, 1, result);
    }
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The width computed below is read from the columns, so they must be fitted to their contents
    // first.
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto* ok = new QPushButton(okText());
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::close);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // Wide and tall enough for every name and result, within the screen.
    const QMargins margins = layout->contentsMargins();
    const int frame = 2 * table->frameWidth();
    // Adds up the header and each row: a header of 25 and three rows of 30 give 115. The rows must
    // all be in the table by now.
    int rows = table->horizontalHeader()->sizeHint().height();
    for (int r = 0; r < table->rowCount(); ++r)
        rows += table->rowHeight(r);
    // The second column needs room for the wider of its cells and its heading, as a short result
    // can be narrower than the title above it.
    const int width = margins.left() + margins.right() + frame + table->columnWidth(0) +
                      std::max(table->columnWidth(1), table->horizontalHeader()->sectionSizeHint(1)) + 4;
    const int height = margins.top() + margins.bottom() + frame + rows + layout->spacing() +
                       ok->sizeHint().height() + 4;
    const QRect screen = availableScreenArea(&dialog);
    // At least 400 by 270, but the screen has the last word: a width of 350 becomes 400, and 1500
    // on a screen 1280 wide becomes 1280. Beyond that the table has to scroll.
    dialog.resize(std::min(std::max(400, width), screen.width()), std::min(std::max(270, height), screen.height()));
    // The dialog lives on the stack and is destroyed when this method returns, so it has to be run
    // to its end here and not merely shown.
    Interaction::current().runDialog(dialog);
}

// Receives only a yes or no, so for a failure the box sends the user to the log file for the
// details.
void ViewAbout::_onIntegrityResult(bool success)
{
    if (success)
        Interaction::current().messageBox(Interaction::Box::Information, this, tr("Сообщение"),
                                          tr("Контроль целостности СКЗИ выполнен успешно!"));
    else
        Interaction::current().messageBox(
            Interaction::Box::Critical, this, tr("Сообщение"),
            tr("Целостность СКЗИ нарушена. Детальную информацию см. в лог-файле"));
}

// Handles the generator's own test, which arrives as a single flag; the table of named results
// belongs to responseSelftest.
void ViewAbout::_onSelftestRngResult(bool success)
{
    if (success)
        Interaction::current().messageBox(Interaction::Box::Information, this, tr("Сообщение"),
                                          tr("Самотестирование ДСЧ выполнено успешно!"));
    else
        Interaction::current().messageBox(Interaction::Box::Critical, this, tr("Сообщение"),
                                          tr("Самотестирование ДСЧ не выполнено!"));
}
