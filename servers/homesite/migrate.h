#pragma once
// Copies a whole home-site database to another back end:
//   qelvara-homesite [--db-password-file F] migrate --from LOCATION --to LOCATION
// LOCATION is an SQLite file or a postgresql:// URL (the password file
// serves the PostgreSQL side). The target must hold no rows yet; every
// table is copied row for row, ids and bytes as they are.
#include "homesite/homesite_config.h"

#include <QStringList>
#include <QTextStream>

namespace qv::homesite {

class Store;

// Exit codes: 0 copied, 1 failed (the reason on err), 2 usage.
int runMigrate(const Config &cfg, const QStringList &args, QTextStream &out, QTextStream &err);

// Copies every table of from into the empty store to. *error says why not.
bool copyStore(Store &from, Store &to, QString *error, QTextStream *progress = nullptr);

} // namespace qv::homesite
