/*
 * Drives a client's windows through the driver as a user logs in: fill in the log-in form, press
 * OK, answer the profile question, double-click the station row and wait for the main window. Each
 * step stops at the first failure, returns false and writes the reason to *why, so why must point
 * to a string whenever a step can fail. startLoggedIn appends the client's description to that
 * reason.
 */
#include "login_flow.h"

#include "platform/wait.h"
#include "qvtest.h"

namespace qvtest {

bool fillLogin(DriverClient &d, const QString &account, const QString &password, const QString &name)
{
    // The && chain stops at the first field that fails, leaving the later fields unset.
    return d.setText(QStringLiteral("ALogin/IDname"), account) && d.setText(QStringLiteral("ALogin/IDpassWord"), password)
           && d.setText(QStringLiteral("ALogin/txtUserName"), name);
}

int stationRow(DriverClient &d, const QString &address)
{
    // Rows with fewer than five cells are skipped; the address must match the cell at index 4
    // exactly.
    const QList<QStringList> cells = d.cells(QStringLiteral("Form6/GLIST1"));
    for (int r = 0; r < cells.size(); ++r)
        if (cells.at(r).size() > 4 && cells.at(r).at(4) == address)
            return r;
    return -1;
}

bool chooseStation(DriverClient &d, const QString &address, bool autoAnswerAfter, QString *why)
{
    if (!d.waitWindow(QStringLiteral("Form6"), 10)) {
        *why = QStringLiteral("no station window");
        return false;
    }
    // The station can appear in the list some time after the window opens, so the row is polled
    // for.
    if (!qvtest::pollUntil([&] { return stationRow(d, address) >= 0; }, 10)) {
        *why = QStringLiteral("station not listed: ") + address;
        return false;
    }
    // Auto-answer is switched on before the double-click, so boxes raised by choosing the station
    // are already answered.
    if (autoAnswerAfter && !d.setAutoAnswer(true)) {
        *why = d.lastError();
        return false;
    }
    // The row is looked up again here rather than kept from the poll.
    if (!d.chooseRow(QStringLiteral("Form6/GLIST1"), stationRow(d, address), true)) {
        *why = QStringLiteral("double-click on the station: ") + d.lastError();
        return false;
    }
    return true;
}

bool logIn(DriverClient &d, const LoginUser &u, const LoginOptions &o, QString *why)
{
    if (!fillLogin(d, u.account, u.password, u.name)) {
        *why = QStringLiteral("filling the log-in window: ") + d.lastError();
        return false;
    }
    if (!d.click(QStringLiteral("ALogin/cmdOK"))) {
        *why = QStringLiteral("pressing 确定: ") + d.lastError();
        return false;
    }
    if (!d.answerBox(QStringLiteral("你现在是不是要编缉个人信息？"), o.profileAnswer, 30)) {
        *why = QStringLiteral("no profile question: ") + d.lastError();
        return false;
    }
    // With "Yes" the station window does not follow, so the log-in ends here and reports success.
    if (o.profileAnswer == QLatin1String("Yes"))
        return true;
    if (!chooseStation(d, o.station, o.autoAnswerAfter, why))
        return false;
    if (o.waitMain && !d.waitWindow(QStringLiteral("Form1"), 30)) {
        *why = QStringLiteral("no main window after choosing the station");
        return false;
    }
    return true;
}

std::unique_ptr<ClientProcess> startLoggedIn(const QString &folder, const LoginUser &u, const LoginOptions &o,
                                             QString *why)
{
    auto c = std::make_unique<ClientProcess>(folder);
    if (!c->start()) {
        *why = QStringLiteral("client did not start: ") + c->describe();
        return nullptr;
    }
    if (!c->driver().waitWindow(QStringLiteral("ALogin"), 30)) {
        *why = QStringLiteral("no log-in window: ") + c->describe();
        return nullptr;
    }
    // logIn has already set *why; the client's description is appended to it, not put in its
    // place.
    if (!logIn(c->driver(), u, o, why)) {
        *why += QStringLiteral("\n") + c->describe();
        return nullptr;
    }
    return c;
}

} // namespace qvtest
