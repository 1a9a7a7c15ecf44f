// Who this process is, as the service's log-in asks it.
#ifndef TALVEX_ADMIN_IDENTITY_H
#define TALVEX_ADMIN_IDENTITY_H

#include <QString>

struct Identity {
    QString userName;     // the account name
    QString userId;       // the account's uid as decimal text
    QString processId;    // this process's id
    QString processName;  // the executable's file name
};

Identity currentIdentity();

#endif
