#pragma once
// Database preparation of the start-up sequence: in DATA_F, IP and BZ are
// emptied in every row; every row of DSRV_C is deleted; the first row of
// START gets start = "NN". Uses the shared DATA.LDA connection (opening it
// when needed) and opens and closes STRSYS.LDA.
#include <QString>

namespace qv {

bool prepareDatabasesForRun(QString *error = nullptr);

} // namespace qv
