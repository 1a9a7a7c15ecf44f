// Opens, over a main window of the GUI's make, each kind of window the GUI
// opens on top of it, takes what the screen shows of each, and prints one
// line per kind: "<kind>: painted", "<kind>: one colour #rrggbb" or
// "<kind>: not shown" (on standard output, or on descriptor N). Run by
// paint_test.cpp on a real X display.
//   admin_paint_child [--report-fd=N] [FOLDER]   (FOLDER: where the pictures go)
// With --fit it prints instead, for the main window and each dialog,
// "<window>: inside" when its frame lies in the screen's available area.
#include "Application.h"
#include "AdminGUI.h"
#include "DialogCreateCsrs.h"
#include "DialogViewCertInfo.h"
#include "DialogViewCrlsInfo.h"
#include "Interaction.h"
#include "Widgets.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "TimeScale.h"

namespace {

QString pictures;
FILE* report = stdout;

// A connection of its own: what it asks needs no part of Qt's, and its
// coordinates are the server's pixels whatever scale Qt draws at.
xcb_connection_t* server()
{
    static xcb_connection_t* const connection = xcb_connect(nullptr, nullptr);
    return connection;
}

// Where the window manager's frame shows the client area of `window`, in
// the root's pixels: the frame (the window's ancestor below the root) less
// the extents the manager states. Empty when it cannot be read.
QRect framedClientArea(const QWidget* window)
{
    xcb_connection_t* const connection = server();
    if (xcb_connection_has_error(connection))
        return QRect();
    xcb_window_t frame = xcb_window_t(window->winId());
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), nullptr);
        if (!tree)
            return QRect();
        const bool top = tree->parent == tree->root;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (top)
            break;
        frame = parent;
    }
    xcb_get_geometry_reply_t* place = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frame), nullptr);
    if (!place)
        return QRect();
    QRect area(place->x + place->border_width, place->y + place->border_width, place->width, place->height);
    std::free(place);
    xcb_intern_atom_reply_t* name =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, 18, "_NET_FRAME_EXTENTS"), nullptr);
    if (!name)
        return area;
    xcb_get_property_reply_t* extents = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, xcb_window_t(window->winId()), name->atom, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    std::free(name);
    if (extents && extents->format == 32 && xcb_get_property_value_length(extents) == 16) {
        const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(extents));
        area.adjust(int(e[0]), int(e[2]), -int(e[1]), -int(e[3]));  // left, right, top, bottom
    }
    std::free(extents);
    return area;
}

// What the root window shows in `area` (the root's pixels; the whole root
// when empty), read from the server: what the user sees, whichever window
// drew it. Null when it cannot be read (a screen of another depth than 24
// bits in 32-bit pixels, the only kind the tests start).
QImage rootPixels(QRect area = QRect())
{
    xcb_connection_t* const connection = server();
    if (xcb_connection_has_error(connection))
        return QImage();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_t* root = xcb_setup_roots_iterator(setup).data;
    const QRect whole(0, 0, root->width_in_pixels, root->height_in_pixels);
    area = area.isNull() ? whole : area & whole;
    if (area.isEmpty() || root->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return QImage();
    xcb_get_image_reply_t* got = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr);
    if (!got)
        return QImage();
    QImage picture;
    const int line = area.width() * 4;
    if (xcb_get_image_data_length(got) >= line * area.height()) {
        picture = QImage(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(picture.scanLine(y), xcb_get_image_data(got) + y * line, size_t(line));
    }
    std::free(got);
    return picture;
}

// What the screen shows where the window's client area should be: inside
// its frame for a window the window manager frames, where it stands for a
// tool tip or pop-up, which no manager frames (Qt's place in the root's
// pixels: the tests' one screen starts at the origin).
QImage onScreen(const QWidget* window)
{
    const QRect place = window->geometry();
    if (place.isEmpty())
        return QImage();
    const Qt::WindowType type = window->windowType();
    const qreal scale = window->devicePixelRatioF();
    const QRect area = type == Qt::ToolTip || type == Qt::Popup
                           ? QRect(qRound(place.x() * scale), qRound(place.y() * scale),
                                   qRound(place.width() * scale), qRound(place.height() * scale))
                           : framedClientArea(window);
    return area.isEmpty() ? QImage() : rootPixels(area);
}

// Empty when the picture holds more than one colour, else that colour.
QString oneColour(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (line[x] != first)
                return QString();
        }
    }
    return QColor(first).name();
}

// Waits until the window is on the screen, takes what it shows right after
// its first expose (when Qt has painted it, or never will), prints the
// kind's line and keeps its picture and one of the whole screen.
void judge(const char* kind, const std::function<QWidget*()>& find)
{
    QDeadlineTimer limit(testsupport::scaledMs(15000));
    QWidget* window = nullptr;
    QImage picture;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        window = find();
        if (!window || !window->isVisible() || !window->windowHandle() || !window->windowHandle()->isExposed())
            continue;
        picture = onScreen(window);
    } while (picture.isNull() && !limit.hasExpired());
    const QString colour = picture.isNull() ? QString() : oneColour(picture);
    if (!pictures.isEmpty() && !picture.isNull()) {
        const QString name = QString::fromLatin1(kind);
        picture.save(QDir(pictures).filePath(name + ".png"));
        rootPixels().save(QDir(pictures).filePath(name + " - screen.png"));
    }
    if (picture.isNull())
        std::fprintf(report, "%s: not shown\n", kind);
    else if (colour.isEmpty())
        std::fprintf(report, "%s: painted\n", kind);
    else
        std::fprintf(report, "%s: one colour %s\n", kind, colour.toLatin1().constData());
    std::fflush(report);
}

// Judges the modal window that `open` brings up, runs `inside` while it is
// still open, then closes it.
template <typename T>
void judgeModal(const char* kind, const std::function<void()>& open,
                const std::function<void(T*)>& inside = std::function<void(T*)>())
{
    QTimer::singleShot(0, [kind, inside] {
        judge(kind, [] { return qobject_cast<T*>(QApplication::activeModalWidget()); });
        auto* shown = qobject_cast<T*>(QApplication::activeModalWidget());
        if (shown && inside)
            inside(shown);
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    open();
}

// The request form over the page, the box its check shows over it, the
// question after a request is made and the save dialog, with the main window
// where it stands; `where` names the place in each kind.
void judgeRequestWindows(QWidget* page, const QString& where)
{
    const QByteArray form = ("request form " + where).toLatin1();
    const QByteArray error = ("error box over the form " + where).toLatin1();
    const QByteArray question = ("save question " + where).toLatin1();
    const QByteArray save = ("save dialog " + where).toLatin1();
    judgeModal<DialogCreateCsrs>(
        form.constData(),
        [page] {
            DialogCreateCsrs dialog(page);
            Interaction::current().runDialog(dialog);
        },
        [&error](DialogCreateCsrs* dialog) {
            // "Создать запрос" on an empty form: "Ошибка ввода данных".
            auto* create = dialog->findChild<QPushButton*>("create");
            judgeModal<QMessageBox>(error.constData(), [create] { create->click(); });
        });
    judgeModal<QMessageBox>(question.constData(), [] {
        Interaction::current().question("Талвекс", "Сохранить запрос?", "Сохранить", "Отмена");
    });
    judgeModal<QFileDialog>(save.constData(), [page] {
        Interaction::current().saveFileName(page, QString(), QDir::homePath() + "/Иванов",
                                            "PKCS#10 (*.csr);;Двоичный файл (*.bin)");
    });
}

QWidget* visibleToolTip()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            return w;
    }
    return nullptr;
}

}  // namespace

// Waits until the window manager has framed the window; "inside" when the
// frame lies in the available area.
void judgeFit(const char* kind, QWidget* window)
{
    QDeadlineTimer limit(testsupport::scaledMs(15000));
    while (!limit.hasExpired() && !(window->windowHandle() && window->windowHandle()->isExposed() &&
                                    window->frameGeometry() != window->geometry()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QRect frame = window->frameGeometry();
    const QRect area = window->screen()->availableGeometry();
    if (!pictures.isEmpty())
        rootPixels().save(QDir(pictures).filePath(QString::fromLatin1(kind) + ".png"));
    if (area.contains(frame))
        std::fprintf(report, "%s: inside\n", kind);
    else
        std::fprintf(report, "%s: outside %d,%d %dx%d in %d,%d %dx%d\n", kind, frame.x(), frame.y(), frame.width(),
                     frame.height(), area.x(), area.y(), area.width(), area.height());
    std::fflush(report);
}

QString fixture(const char* name)
{
    QFile file(QString(TALVEX_TEST_DATA) + "/" + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toBase64()) : QString();
}

// The main window as the program opens it, and each dialog over it.
int fitAll()
{
    AdminGUI window;
    window.show();
    judgeFit("main window", &window);
    const auto modal = [&window](const char* kind, QDialog* dialog) {
        QTimer::singleShot(0, [kind, dialog] {
            judgeFit(kind, dialog);
            dialog->reject();
        });
        Interaction::current().runDialog(*dialog);
        delete dialog;
    };
    modal("request form", new DialogCreateCsrs(window.tabs()->widget(2)));
    modal("certificate viewer", new DialogViewCertInfo("U", fixture("asn/ee256.der"), "", "", nullptr, &window));
    modal("revocation list viewer", new DialogViewCrlsInfo("L", fixture("asn/crl_v2.der"), &window));
    return 0;
}

int main(int argc, char** argv)
{
    // As the program's own start: missing standard streams first.
    platform::openMissingStandardStreams();
    int next = 1;
    if (next < argc && std::strncmp(argv[next], "--report-fd=", 12) == 0) {
        report = ::fdopen(std::atoi(argv[next] + 12), "w");
        if (!report)
            return 2;
        ++next;
    }
    const bool fit = next < argc && std::strcmp(argv[next], "--fit") == 0;
    if (fit)
        ++next;
    if (next < argc)
        pictures = QString::fromLocal8Bit(argv[next]);
    // Set up as the program's own start does.
    if (!std::setlocale(LC_ALL, "ru_RU.utf8"))
        std::setlocale(LC_ALL, "en_US.utf8");
    Application app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(QFont("Segoe UI", 10));
    QApplication::setWindowIcon(QIcon(":/admin.png"));
    app.setTranslator("DEFAULT");
    if (fit)
        return fitAll();

    QMainWindow window;
    window.setWindowTitle("Талвекс v1.0");
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* combo = new QComboBox;
    combo->setStyleSheet("QComboBox { combobox-popup: 0 }");
    combo->addItems({"Личное", "Доверенные корневые центры сертификации", "Промежуточные"});
    layout->addWidget(combo);
    auto* table = new TableWidget;
    // A narrow first column, so that its name is cut (the last one stretches).
    table->setColumnCount(2);
    table->setRowCount(1);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table->setColumnWidth(0, 120);
    table->setItem(0, 0, new QTableWidgetItem("Тестовый удостоверяющий центр с длинным именем"));
    table->setItem(0, 1, new QTableWidgetItem("01.01.2030"));
    layout->addWidget(table);
    window.setCentralWidget(page);
    window.resize(750, 500);
    window.show();
    judge("main window", [&window] { return &window; });
    {
        // The judge's own check: a window of one colour reads as that colour,
        // so each picture is the window it names at any scale.
        QDialog plain(&window);
        QPalette colour = plain.palette();
        colour.setColor(QPalette::Window, QColor("#3366cc"));
        plain.setPalette(colour);
        plain.resize(300, 200);
        plain.show();
        judge("one-colour window", [&plain] { return &plain; });
    }
    // What a library may write on its own once the windows are up (Qt's
    // lines about X errors among them).
    qWarning("A line on standard error, as libraries write them");
    std::puts("A line on standard output, as libraries write them");
    std::fflush(stdout);

    // As a user's click leaves it: the main window active.
    window.activateWindow();
    QDeadlineTimer activated(testsupport::scaledMs(15000));
    while (!window.isActiveWindow() && !activated.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Where the window manager puts a new window (IceWM: the top-left
    // corner), then in the middle of the screen.
    judgeRequestWindows(page, "at the corner");
    const QRect screen = window.screen()->availableGeometry();
    window.move(screen.center() - QPoint(window.width() / 2, window.height() / 2));
    QDeadlineTimer moved(testsupport::scaledMs(15000));
    while (window.geometry().center().x() < screen.width() / 3 && !moved.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    judgeRequestWindows(page, "mid-screen");

    judgeModal<QMessageBox>("message box with a parent", [page] {
        Interaction::current().messageBox(Interaction::Box::Information, page, "Результат",
                                          "Самотестирование прошло успешно");
    });
    judgeModal<QFileDialog>("file dialog", [page] {
        Interaction::current().openFileName(page, "Открыть", QDir::homePath(), "Сертификаты (*.cer *.crt *.pem)");
    });

    // Hovering a cut cell of the active window: the help event Qt sends
    // after a pause (an inactive window shows no tool tips).
    window.activateWindow();
    QDeadlineTimer active(testsupport::scaledMs(15000));
    while (!window.isActiveWindow() && !active.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QRect cell = table->visualItemRect(table->item(0, 0));
    QHelpEvent hover(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table->viewport(), &hover);
    judge("tool tip", visibleToolTip);

    QToolTip::hideText();

    combo->showPopup();
    judge("combo pop-up", [combo] { return combo->view()->window(); });
    combo->hidePopup();
    return 0;
}
