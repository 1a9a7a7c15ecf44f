// The about, keys and certificate storage pages. Their contents come with
// the views of the service's objects; until then each is an empty page.
#ifndef TALVEX_ADMIN_PAGES_H
#define TALVEX_ADMIN_PAGES_H

#include "Settings.h"

class ViewAbout : public ViewWidget {
    Q_OBJECT
public:
    using ViewWidget::ViewWidget;
};

class ViewKeysList : public ViewWidget {
    Q_OBJECT
public:
    using ViewWidget::ViewWidget;
};

class ViewCertsStorage : public ViewWidget {
    Q_OBJECT
public:
    using ViewWidget::ViewWidget;
};

#endif
