// The application object: catches what event handlers throw and switches
// the language.
#ifndef TALVEX_ADMIN_APPLICATION_H
#define TALVEX_ADMIN_APPLICATION_H

#include <QApplication>
#include <QTranslator>

#include <memory>

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // The system locale's name ("ru_RU"); tests set another.
    static QString systemLocaleName();
    static void setSystemLocaleName(const QString& name);
    // Loads Qt's own catalogue of the language ("ru") from Qt's translations folder.
    static bool loadQtCatalogue(QTranslator& translator, const QString& language);

signals:
    void translateAll();

public slots:
    void setTranslator(QString l);

private:
    std::unique_ptr<QTranslator> translator;
    // Qt's own Russian texts (standard buttons and dialogs).
    std::unique_ptr<QTranslator> qtTranslator;
};

#endif
