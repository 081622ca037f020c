/*
 * Records message boxes for the test driver and lets a test answer them. present() numbers each
 * box, logs its text to stderr and either gives the default answer at once (automatic mode) or
 * marks it pending and blocks in a nested event loop until answer() sets an answer and exits that
 * loop. Boxes are never removed, so the list is also the history that pendingJson, historyJson and
 * anyContains turn into JSON through boxJson. The change callback runs after each box comes or is
 * answered, so that waits look again.
 */
#include "testdriver/boxes.h"

#include <QEventLoop>

#include <cstdio>

namespace qv::driver {

namespace {

// These names appear in the JSON and are what answer() matches a test's "button" against,
// case-insensitively.
QString answerName(Answer a)
{
    switch (a) {
    case Answer::Ok: return QStringLiteral("Ok");
    case Answer::Yes: return QStringLiteral("Yes");
    case Answer::No: return QStringLiteral("No");
    case Answer::Cancel: return QStringLiteral("Cancel");
    }
    return QString();
}

// The buttons of each layout, in order; a layout outside the enum gets Ok alone.
QList<Answer> buttonsOf(Buttons b)
{
    switch (b) {
    case Buttons::Ok: return {Answer::Ok};
    case Buttons::YesNo: return {Answer::Yes, Answer::No};
    case Buttons::YesNoCancel: return {Answer::Yes, Answer::No, Answer::Cancel};
    case Buttons::OkCancel: return {Answer::Ok, Answer::Cancel};
    }
    return {Answer::Ok};
}

QJsonObject boxJson(const Box &b)
{
    QJsonArray buttons;
    for (Answer a : buttonsOf(b.request.buttons))
        buttons.append(answerName(a));
    QJsonObject o{{QStringLiteral("id"), b.id},
                  {QStringLiteral("text"), b.request.text},
                  {QStringLiteral("title"), b.request.title},
                  {QStringLiteral("buttons"), buttons},
                  {QStringLiteral("default"), answerName(b.request.defaultAnswer)},
                  {QStringLiteral("pending"), b.isPending()},
                  {QStringLiteral("auto"), b.automatic}};
    // Null until the box has been answered.
    o[QStringLiteral("answer")] = b.answered ? QJsonValue(answerName(b.answer)) : QJsonValue();
    return o;
}

} // namespace

Answer BoxBoard::present(const BoxRequest &req)
{
    // Shared so the Box stays alive in the list while present() works on it; it stays there
    // afterwards as history.
    auto box = std::make_shared<Box>();
    // Ids start at 1 and rise with the list order.
    box->id = ++m_lastId;
    box->request = req;
    m_boxes.append(box);
    std::fprintf(stderr, "[box %d] %s\n", box->id, req.text.toUtf8().constData());
    std::fflush(stderr);
    // In automatic mode the box is answered before anyone could see it pending, and no loop is
    // run.
    if (m_auto) {
        box->automatic = true;
        box->answered = true;
        box->answer = req.defaultAnswer;
        m_changed();
        return box->answer;
    }
    box->pending = true;
    // The loop lives on this stack frame; its pointer is stored so answer() can end it, and
    // cleared after exec() returns.
    QEventLoop loop;
    box->loop = &loop;
    m_changed();
    // Blocks here; a box presented while this one waits runs its own inner loop, and this exec()
    // cannot return before that inner one has.
    loop.exec();
    box->loop = nullptr;
    box->pending = false;
    // The loop ended without an answer, so the default answer is recorded and marked automatic.
    if (!box->answered) {
        // The event loops were ended (the program is quitting).
        box->answered = true;
        box->automatic = true;
        box->answer = req.defaultAnswer;
    }
    std::fprintf(stderr, "[box %d] answered %s\n", box->id, answerName(box->answer).toUtf8().constData());
    std::fflush(stderr);
    m_changed();
    return box->answer;
}

Box *BoxBoard::pending() const
{
    // Searched from the end, since later boxes sit further back in the list.
    for (int i = m_boxes.size() - 1; i >= 0; --i)
        if (m_boxes.at(i)->isPending())
            return m_boxes.at(i).get();
    return nullptr;
}

QJsonArray BoxBoard::pendingJson() const
{
    QJsonArray a;
    for (const auto &b : m_boxes)
        if (b->isPending())
            a.append(boxJson(*b));
    return a;
}

QJsonArray BoxBoard::historyJson() const
{
    QJsonArray a;
    for (const auto &b : m_boxes)
        a.append(boxJson(*b));
    return a;
}

bool BoxBoard::anyContains(const QString &part, bool history, QJsonArray *seen) const
{
    bool met = false;
    for (const auto &b : m_boxes) {
        // Answered boxes are skipped unless history is asked for.
        if (!b->isPending() && !history)
            continue;
        // Every box looked at goes into seen, whether or not its text matches; seen must not be
        // null.
        seen->append(boxJson(*b));
        if (b->request.text.contains(part))
            met = true;
    }
    return met;
}

QString BoxBoard::answer(const QJsonObject &req, int *answeredId)
{
    Box *box = nullptr;
    if (req.contains(QStringLiteral("box"))) {
        const int want = req.value(QStringLiteral("box")).toInt();
        for (const auto &b : m_boxes)
            if (b->id == want)
                box = b.get();
        if (!box)
            return QStringLiteral("no box %1").arg(want);
        // Only a pending box can be answered; an answered or automatic one is refused.
        if (!box->isPending())
            return QStringLiteral("box %1 is not pending").arg(want);
    } else {
        box = pending();
        if (!box)
            return QStringLiteral("no message box is pending");
    }
    const QString button = req.value(QStringLiteral("button")).toString();
    bool found = false;
    // The button must be one of the box's own: "yes" matches Yes on a YesNo box, while "Yes" on an
    // Ok box is an error.
    for (Answer a : buttonsOf(box->request.buttons)) {
        if (answerName(a).compare(button, Qt::CaseInsensitive) == 0) {
            box->answer = a;
            found = true;
        }
    }
    if (!found)
        return QStringLiteral("box %1 has no button %2").arg(box->id).arg(button);
    box->answered = true;
    // Ending the loop lets present() go on to log and return this answer.
    if (box->loop)
        box->loop->exit(0);
    *answeredId = box->id;
    return QString();
}

} // namespace qv::driver
