#pragma once
// Exit codes of the process, and its end.
namespace qv {

enum ExitCode : int {
    kExitNormal = 0,        // 退出, closing the login window, No in the connectivity wait
    kExitSecondCopy = 2,    // another copy runs in this installation folder
    kExitBadInstall = 3,    // useDL.DAT, a database file or table, or the settings file is unusable
    kExitUsage = 64,        // bad command line
};

// Ends the process at once with the code (after releasing the instance lock
// and closing the databases). A client ends through ClientUi::end, which a
// test can replace.
void endProcess(int code);

} // namespace qv
