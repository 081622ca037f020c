#pragma once
// Test driver: lets a test program drive this client process from outside.
// Off unless the program is started with "--driver NAME". The driver listens
// on the local socket NAME (only the same user may connect), speaks the JSON
// line protocol of docs/test-driver.md, and takes over the message boxes:
// each box is recorded and stays pending (in a nested event loop, so the
// program's flow is unchanged and the driver keeps serving) until the test
// answers it.
#include <QString>

namespace qv {

// Opens the driver. Call once, after the QApplication exists and before the
// start-up sequence. If the socket cannot be opened the process ends with
// exit code 3 (a test run must not continue silently without its driver).
void startTestDriver(const QString &socketName);

// True once startTestDriver has run in this process.
bool testDriverActive();

} // namespace qv
