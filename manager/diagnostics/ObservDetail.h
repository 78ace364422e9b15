// One observation of the board's system status report, and the filter's
// bookkeeping record of the latest observation per title.
#pragma once

#include <QString>
#include <QStringList>

struct ObservDetail {
    QStringList categories;   // category tags from below the root to the parent
    QString title;
    QString impact;           // "fault", "info" or "advisory"
    QString value;
    QString units;
    QString desc;
    QStringList diag;         // solution texts, in document order
    QString sequence;         // the tag name after "obsrv_"
};

struct latestVals {
    int number = 0;   // largest sequence number seen for the title
    int index = 0;    // position of its observation in the list
};
