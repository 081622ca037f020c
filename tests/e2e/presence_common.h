#pragma once
// Helpers shared by the presence end-to-end tests.
#include "driver_client.h"

#include <QStringList>

namespace presencetest {

// Accounts (column 2) of the rows the main window's user grid shows, sorted.
inline QStringList accountsShown(qvtest::DriverClient &d)
{
    QStringList out;
    for (const QStringList &row : d.cells(QStringLiteral("Form1/GLIST1")))
        if (row.size() > 2 && !row.at(2).trimmed().isEmpty())
            out << row.at(2).trimmed();
    out.sort();
    return out;
}

} // namespace presencetest
