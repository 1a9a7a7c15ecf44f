// The service started by the GUI when none answers at start-up, as the tray
// launcher would start it: the service program beside the GUI, in ~/.Talvex.
#ifndef TALVEX_ADMIN_SERVICESTART_H
#define TALVEX_ADMIN_SERVICESTART_H

#include <QString>

class QWidget;

// When nothing answers on the port (the digits of the text, as the settings
// hold it) at 127.0.0.1, starts `program start --errorfile=...` (by default
// "Talvex" beside the GUI's executable) on its own, in ~/.Talvex, so that it
// outlives the GUI, and waits with the window disabled until the port
// answers, the program ends or waitMs have passed. When it ended with an
// error in the error file, a box says so with that line as its details; the
// other failures are logged.
// True when the port answers.
bool startServiceIfSilent(const QString& port, QWidget* window, int waitMs = 60000,
                          const QString& program = QString());

#endif
