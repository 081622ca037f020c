#include "shell/boxtext.h"

#include <QPlainTextEdit>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextDocument>

namespace qv::ui {

namespace {

// Characters a document does not hold one for one as plain text: with
// them in the text, positions in the document and in the text may differ.
bool positionsExact(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0 || u == 0xfdd0 || u == 0xfdd1 || u == u'\f')
            return false;
    }
    return true;
}

// The length of the new text's head when the new text is that head followed
// by the start of the old one (a line put on top, the oldest cut away);
// -1 when it is not.
qsizetype newHead(const QString &oldText, const QString &newText)
{
    qsizetype from = 0;
    for (int line = 0; line < 8 && from < newText.size(); ++line) {
        const qsizetype lf = newText.indexOf(QLatin1Char('\n'), from);
        if (lf < 0)
            return -1;
        const qsizetype head = lf + 1;
        const QStringView rest = QStringView(newText).mid(head);
        if (rest.size() <= oldText.size() && QStringView(oldText).startsWith(rest))
            return head;
        from = head;
    }
    return -1;
}

// Lines keep their shaped glyphs between paints (a layout drops them by
// default): a new line moves every line down and repaints them all, and
// shaping each again would cost most of a line's time. Blocks from the top
// up to position `upTo`.
void keepShapes(QTextDocument *doc, qsizetype upTo)
{
    for (QTextBlock b = doc->begin(); b.isValid() && b.position() <= upTo; b = b.next())
        b.layout()->setCacheEnabled(true);
}

} // namespace

BoxText::~BoxText() { QObject::disconnect(m_changed); }

void BoxText::follow(QTextDocument *doc)
{
    if (doc == m_doc)
        return;
    QObject::disconnect(m_changed);
    m_doc = doc;
    m_known = false;
    // A change not made here (the widget given a text of its own) makes the
    // next show set the whole text.
    m_changed = QObject::connect(doc, &QTextDocument::contentsChanged, doc, [this] {
        if (!m_editing)
            m_known = false;
    });
}

void BoxText::setWhole(QPlainTextEdit *box, const QString &lines)
{
    m_editing = true;
    box->setPlainText(lines);
    keepShapes(box->document(), lines.size());
    m_editing = false;
    m_shown = lines;
    m_known = positionsExact(lines);
}

void BoxText::show(QPlainTextEdit *box, const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextDocument *doc = box->document();
    follow(doc);
    if (m_known && lines == m_shown)
        return;
    const qsizetype head = m_known && positionsExact(lines) ? newHead(m_shown, lines) : -1;
    if (head < 0) {
        setWhole(box, lines);
        return;
    }
    m_editing = true;
    doc->setUndoRedoEnabled(false);
    const qsizetype kept = lines.size() - head;
    // Two edits, not one edit block: the layout then redoes only the blocks
    // each edit touched. As one change from the top to the end, every line
    // would be laid out and shaped again. The layout tells the view nothing
    // of the first edit: the second changes the size and repaints the whole
    // view anyway, and the scroll bar, told of both, would flick its range
    // and be repainted for every line.
    QTextCursor c(doc);
    if (kept < m_shown.size()) {
        const QSignalBlocker quiet(doc->documentLayout());
        c.setPosition(int(kept));
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    c.setPosition(0);
    c.insertText(lines.left(head));
    keepShapes(doc, head);
    m_editing = false;
    m_shown = lines;
    // As with a new text: the cursor and the view at the top.
    box->moveCursor(QTextCursor::Start);
    box->verticalScrollBar()->setValue(0);
}

} // namespace qv::ui
