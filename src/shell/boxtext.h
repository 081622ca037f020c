#pragma once
// Shows a chat box's text in its widget. The box keeps its lines newest
// first and drops the oldest behind its limit, so a new line changes the
// widget only at its two ends: the line goes in at the top and what fell
// behind the limit comes out at the bottom. Only those two edits are made;
// the rest of the document and its layout stay, which keeps a line's cost
// small however full the box is. Any other change sets the whole text.
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QTextDocument>

class QPlainTextEdit;

namespace qv::ui {

class BoxText {
public:
    BoxText() = default;
    ~BoxText();
    BoxText(const BoxText &) = delete;
    BoxText &operator=(const BoxText &) = delete;

    // Makes the widget show `text` (lines end in CR LF) as lines, newest at
    // the top, with the view at the top as a new text has it.
    void show(QPlainTextEdit *box, const QString &text);

private:
    void follow(QTextDocument *doc);
    void setWhole(QPlainTextEdit *box, const QString &lines);

    QString m_shown;  // what the widget holds, lines ending in LF
    bool m_known = false;    // m_shown is the document, position for position
    bool m_editing = false;
    QPointer<QTextDocument> m_doc;
    QMetaObject::Connection m_changed;
};

} // namespace qv::ui
