#pragma once
// Shared helpers of the test programs.
#include <QString>

namespace qvtest {

QString buildDir();
QString sourceDir();

} // namespace qvtest
