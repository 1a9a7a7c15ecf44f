// The about, keys and certificate storage pages of the main window.
#ifndef TALVEX_ADMIN_PAGES_H
#define TALVEX_ADMIN_PAGES_H

#include "ViewAbout.h"
#include "ViewCertsStorage.h"
#include "ViewKeysList.h"

#endif
