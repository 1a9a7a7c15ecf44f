// Run by window_small_screen_test on a real X display: opens each window of
// the three libraries and prints, once its window manager has framed it,
// "<window>: inside" when the whole frame lies in the screen's available
// area, else "<window>: outside <frame> <area>". A picture of the screen
// with each goes into FOLDER when one is given.
//   window_small_screen_child [FOLDER]
#include "clickseed.h"
#include "password.h"
#include "signpreview.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <cstdio>

namespace {

QString pictures;

// Waits until the window manager has framed the dialog, then judges it.
void judge(const char* name, QDialog& dialog)
{
    QDeadlineTimer limit(15000);
    while (!limit.hasExpired() &&
           !(dialog.windowHandle() && dialog.windowHandle()->isExposed() &&
             dialog.frameGeometry() != dialog.geometry()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QRect frame = dialog.frameGeometry();
    const QRect area = dialog.screen()->availableGeometry();
    if (!pictures.isEmpty())
        dialog.screen()->grabWindow(0).save(QDir(pictures).filePath(QString::fromLatin1(name) + ".png"));
    if (area.contains(frame))
        std::printf("%s: inside\n", name);
    else
        std::printf("%s: outside %d,%d %dx%d in %d,%d %dx%d\n", name, frame.x(), frame.y(), frame.width(),
                    frame.height(), area.x(), area.y(), area.width(), area.height());
    std::fflush(stdout);
    dialog.reject();
}

// Judges the next modal window of a library call, from inside its loop:
// the libraries run their windows in the caller's application.
void judgeNext(const char* name)
{
    QTimer::singleShot(0, [name] {
        QDeadlineTimer limit(15000);
        while (!QApplication::activeModalWidget() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            judge(name, *dialog);
        else
            std::printf("%s: not shown\n", name);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    alarm(120);  // a window nobody answers must not keep the test waiting
    QApplication app(argc, argv);
    if (argc > 1)
        pictures = QString::fromLocal8Bit(argv[1]);
    judgeNext("seed window");
    BIORNG_InitWindow();
    char password[64];
    int state = 0;
    judgeNext("password window");
    InitWindow_Password(&state, password, "Ввод пароля", "Введите пароль датчика случайных чисел", "Считыватель:",
                        "reader", "Контейнер:", "keyBoxPrng", nullptr);
    judgeNext("new password window");
    InitWindow_NewPassword(&state, password, "Новый пароль", "Задайте пароль", "Считыватель:", "reader",
                           "Контейнер:", "key");
    judgeNext("sign preview");
    InitWindow("Проверьте подписываемые данные", "<doc>\r\n\t<a>1</a>\r\n</doc>");
    return 0;
}
