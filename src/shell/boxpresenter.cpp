/*
 * Installs the program's message-box presenter, a callback that turns each BoxRequest into a modal
 * QMessageBox and turns the pressed button back into an Answer. The requested button set picks
 * both the standard buttons and the answer given when the box closes on no known button. buttonOf
 * and answerOf convert between the two button enums.
 */
#include "shell/boxpresenter.h"

#include "platform/msgbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace qv::ui {

namespace {
QMessageBox::StandardButton buttonOf(Answer a)
{
    switch (a) {
    case Answer::Ok: return QMessageBox::Ok;
    case Answer::Yes: return QMessageBox::Yes;
    case Answer::No: return QMessageBox::No;
    case Answer::Cancel: return QMessageBox::Cancel;
    }
    // Reached only for a value outside the four enumerators.
    return QMessageBox::Ok;
}

Answer answerOf(int button, Answer fallback)
{
    switch (button) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    // Any other result becomes the caller's fallback, not an error.
    default: return fallback;
    }
}
} // namespace

void installMessageBoxPresenter()
{
    setBoxPresenter([](const BoxRequest &r) {
        QMessageBox::StandardButtons buttons;
        // Starts as the default answer, and each button set replaces it. A set outside the four
        // cases keeps it and leaves the buttons empty.
        Answer escape = r.defaultAnswer;
        switch (r.buttons) {
        case Buttons::Ok: buttons = QMessageBox::Ok; escape = Answer::Ok; break;
        case Buttons::YesNo: buttons = QMessageBox::Yes | QMessageBox::No; escape = Answer::No; break;
        case Buttons::YesNoCancel: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; escape = Answer::Cancel; break;
        case Buttons::OkCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; escape = Answer::Cancel; break;
        }
        // An empty title falls back to the fixed program name.
        const QString title = r.title.isEmpty() ? QStringLiteral("Qelvara") : r.title;
        // Ok alone gets the information icon and every other set gets the question icon. The
        // parent is the active window, which may be null.
        QMessageBox box(r.buttons == Buttons::Ok ? QMessageBox::Information : QMessageBox::Question, title, r.text,
                        buttons, QApplication::activeWindow());
        // Plain text keeps markup-like characters in the message from being taken as rich text.
        box.setTextFormat(Qt::PlainText);
        // The buttons speak the program's language, with or without Qt's
        // own translations installed.
        const std::pair<QMessageBox::StandardButton, const char *> captions[] = {
            {QMessageBox::Ok, "确定"}, {QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}, {QMessageBox::Cancel, "取消"}};
        // box.button gives null for a button not in the set, so only the shown buttons are
        // relabelled.
        for (const auto &[b, caption] : captions)
            if (QAbstractButton *button = box.button(b))
                button->setText(QString::fromUtf8(caption));
        box.setDefaultButton(buttonOf(r.defaultAnswer));
        // For example, a YesNo box that exec ends on no matching button yields No.
        return answerOf(box.exec(), escape);
    });
}

} // namespace qv::ui
