#pragma once
// Admin commands of the home site, run on its database file by the same
// program (qelvara-homesite --db FILE admin COMMAND ...):
//   add-user ACCOUNT PASSWORD NAME     (PASSWORD "-": read a line from standard input)
//   remove-user ACCOUNT
//   set-password ACCOUNT PASSWORD
//   users
//   add-station ZH NAME ADDRESS PLACE  (adds or replaces)
//   remove-station ZH
//   stations
//   add-credit ACCOUNT NAME            (a publishing account; adds or replaces)
//   remove-credit ACCOUNT
//   credits
//   online                             (users on line now)
//   lock ACCOUNT REASON                (asks each gateway admin port to send the lock notice)
#include "homesite/homesite_config.h"

#include <QStringList>
#include <QTextStream>

namespace qv::homesite {

// Exit codes: 0 done, 1 refused or failed, 2 usage.
int runAdmin(const Config &cfg, const QStringList &args, QTextStream &out, QTextStream &err, QTextStream *in = nullptr);
QString adminUsage();

} // namespace qv::homesite
