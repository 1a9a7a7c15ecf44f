/*
 * Registers the resources at start, turns exceptions that leave an event handler into log entries,
 * and swaps translators when the language changes. Events pass through notify, so a throwing
 * handler need not end the process. setTranslator chooses between Russian and English, installs
 * the matching catalogue, hands the requested value to Settings and then emits translateAll, on
 * which the receivers make their texts again.
 */
#include "Application.h"

#include "Interaction.h"
#include "Settings.h"
#include "Widgets.h"

#include <QDialog>

#include <QLibraryInfo>
#include <QLocale>

#include <exception>

// The icons and the English catalogue, compiled into the static library.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(translation);
}

namespace {
QString systemLocaleOverride;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    initResources();
    installReaderInterfaces();
}

Application::~Application()
{
    if (translator)
        removeTranslator(translator.get());
    if (qtTranslator)
        removeTranslator(qtTranslator.get());
}

bool Application::loadQtCatalogue(QTranslator& translator, const QString& language)
{
    return translator.load("qt_" + language, QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        // The result is kept, so that a dialog is moved only after its show event has been
        // handled.
        const bool handled = QApplication::notify(receiver, event);
        // A dialog, placed by Qt beside its parent, is kept on the screen.
        if (event->type() == QEvent::Show && receiver->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(receiver);
            if (dialog && dialog->isWindow())
                keepInsideScreen(dialog);
        }
        return handled;
    } catch (const std::exception& e) {
        // Our texts are UTF-8; read them so, or the Cyrillic of a message is lost.
        const QString text = QString::fromUtf8(e.what());
        writeLog(logPath(), text, ERROR);
        Interaction::current().messageBox(Interaction::Box::Warning, nullptr, tr("Ошибка"), text);
    } catch (...) {
        writeLog(logPath(), "Internal error", DEBUG);
    }
    return false;
}

QString Application::systemLocaleName()
{
    return systemLocaleOverride.isEmpty() ? QLocale::system().name() : systemLocaleOverride;
}

void Application::setSystemLocaleName(const QString& name) { systemLocaleOverride = name; }

void Application::setTranslator(QString l)
{
    if (!translator)
        translator = std::make_unique<QTranslator>();
    bool english = true;
    // An explicit ru_RU or en_US wins; another value follows the system locale, so "de_DE" gives
    // Russian on a ru_RU system and English elsewhere.
    if (l == "ru_RU" || (l != "en_US" && systemLocaleName() == "ru_RU"))
        english = false;
    if (!qtTranslator)
        qtTranslator = std::make_unique<QTranslator>();
    if (english) {
        removeTranslator(qtTranslator.get());
        translator->load(":/translation_en");
        installTranslator(translator.get());
        writeLog(logPath(), "Set system local: en_US", INFO);
    } else {
        removeTranslator(translator.get());
        // Loaded once and kept for later switches. A missing catalogue is only logged, and the
        // switch goes on.
        if (qtTranslator->isEmpty() && !loadQtCatalogue(*qtTranslator, "ru"))
            writeLog(logPath(), "Qt's Russian catalogue not found", ERROR);
        installTranslator(qtTranslator.get());
        writeLog(logPath(), "Set system local: ru_RU", INFO);
    }
    if (Settings::instance())
        Settings::instance()->setLocale(l);
    // Comes last, so that texts made again by the receivers already go through the new
    // translators.
    emit translateAll();
}
