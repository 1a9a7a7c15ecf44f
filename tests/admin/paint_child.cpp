// Opens, over a main window of the GUI's make, each kind of window the GUI
// opens on top of it, takes what the screen shows of each, and prints one
// line per kind: "<kind>: painted", "<kind>: one colour #rrggbb" or
// "<kind>: not shown" (on standard output, or on descriptor N). Run by
// paint_test.cpp on a real X display.
//   admin_paint_child [--report-fd=N] [FOLDER]   (FOLDER: where the pictures go)
#include "Application.h"
#include "Interaction.h"
#include "Widgets.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "TimeScale.h"

namespace {

QString pictures;
FILE* report = stdout;

// What the X server shows of the window's client area, read back from it:
// what the application drew only once it has reached the screen. A window
// the window manager frames is read by its id; a tool tip or pop-up, which
// no manager moves, where it stands on the screen.
QImage onScreen(const QWidget* window)
{
    QScreen* screen = window->screen();
    const QRect area = window->geometry();
    if (!screen || area.isEmpty())
        return QImage();
    const Qt::WindowType type = window->windowType();
    if (type == Qt::ToolTip || type == Qt::Popup)
        return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    return screen->grabWindow(window->winId()).toImage();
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

// Waits until the window is on the screen and shows more than one colour,
// or the limit passes; prints the kind's line and keeps its picture.
void judge(const char* kind, const std::function<QWidget*()>& find)
{
    QDeadlineTimer limit(testsupport::scaledMs(15000));
    QWidget* window = nullptr;
    QImage picture;
    QString colour;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        window = find();
        if (!window || !window->isVisible() || !window->windowHandle() || !window->windowHandle()->isExposed())
            continue;
        picture = onScreen(window);
        if (picture.isNull())
            continue;
        colour = oneColour(picture);
        if (colour.isEmpty())
            break;
    } while (!limit.hasExpired());
    if (!pictures.isEmpty() && !picture.isNull())
        picture.save(QDir(pictures).filePath(QString::fromLatin1(kind) + ".png"));
    if (picture.isNull())
        std::fprintf(report, "%s: not shown\n", kind);
    else if (colour.isEmpty())
        std::fprintf(report, "%s: painted\n", kind);
    else
        std::fprintf(report, "%s: one colour %s\n", kind, colour.toLatin1().constData());
    std::fflush(report);
}

// Judges the modal window that `open` brings up, then closes it.
template <typename T>
void judgeModal(const char* kind, const std::function<void()>& open)
{
    QTimer::singleShot(0, [kind] {
        judge(kind, [] { return qobject_cast<T*>(QApplication::activeModalWidget()); });
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    open();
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
    if (next < argc)
        pictures = QString::fromLocal8Bit(argv[next]);
    // Set up as the program's own start does.
    Application app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(QFont("Segoe UI", 10));
    QApplication::setWindowIcon(QIcon(":/admin.png"));
    app.setTranslator("DEFAULT");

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
    // What a library may write on its own once the windows are up (Qt's
    // lines about X errors among them).
    qWarning("A line on standard error, as libraries write them");
    std::puts("A line on standard output, as libraries write them");
    std::fflush(stdout);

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
