/*
 * Supplies the category lists, loads the card and icon catalogues from their database files, and
 * pages through them twelve rows at a time. loadRows runs one query and maps its columns into
 * rows. CataloguePager keeps one cursor, m_pos, over the rows. Each paging call sets or clamps
 * that cursor and then fill walks on from it, so the order of presses decides which rows appear.
 */
#include "cards/catalogue.h"

#include "platform/text.h"
#include "store/db.h"

#include <QSqlQuery>

namespace qv::cards {

QString allCategories() { return QStringLiteral("全部"); }

QStringList cardCategories()
{
    return {allCategories(), QStringLiteral("情感"), QStringLiteral("生日"), QStringLiteral("新年"),
            QStringLiteral("圣诞")};
}

QStringList iconCategories()
{
    return {allCategories(),        QStringLiteral("男脸谱"), QStringLiteral("男动作"),
            QStringLiteral("女脸谱"), QStringLiteral("女动作"), QStringLiteral("交流"),
            QStringLiteral("礼物"),   QStringLiteral("花")};
}

namespace {
// If the database will not open or the query fails, the result is an empty list; the saying column
// is read only when withSaying is set.
QList<CatalogueRow> loadRows(DbFile file, const QString &sql, bool withSaying)
{
    QList<CatalogueRow> rows;
    DbSession session(file);
    if (!session.isOpen())
        return rows;
    QSqlQuery q(session.db());
    if (!q.exec(sql))
        return rows;
    while (q.next())
        rows << CatalogueRow{q.value(0).toString(), q.value(1).toString(),
                             withSaying ? q.value(2).toString() : QString()};
    return rows;
}
} // namespace

QList<CatalogueRow> loadCardCatalogue()
{
    return loadRows(DbFile::Ka, QStringLiteral("select laixin, name_F from kadata order by rowid"), false);
}

QList<CatalogueRow> loadIconCatalogue()
{
    return loadRows(DbFile::Pic, QStringLiteral("select laixin, name_F, say_T from picdata order by rowid"), true);
}

CataloguePager::CataloguePager(QList<CatalogueRow> rows) { setRows(std::move(rows)); }

void CataloguePager::setRows(QList<CatalogueRow> rows)
{
    m_rows = std::move(rows);
    m_pos = 0;
}

int CataloguePager::fill(bool forwards, const QString &category, Page &page)
{
    const QString wanted = trimBlanks(category);
    const bool all = wanted == allCategories();
    const int step = forwards ? 1 : -1;
    int slot = 0;
    // Stops when all twelve slots are filled or the cursor leaves 0..rowCount()-1; it is left at
    // -1 or rowCount() then.
    while (slot < kPageSlots && m_pos >= 0 && m_pos < rowCount()) {
        const CatalogueRow &row = m_rows.at(m_pos);
        // The cursor steps before the category test, so rows that are skipped are used up too.
        m_pos += step;
        // Both sides are trimmed, so blanks around a category do not matter.
        if (!all && trimBlanks(row.category) != wanted)
            continue;
        page[slot++] = row;
    }
    return slot;
}

int CataloguePager::first(const QString &category, Page &page)
{
    m_pos = 0;
    return fill(true, category, page);
}

int CataloguePager::next(const QString &category, Page &page)
{
    // After previous ran off the start the cursor is -1; it resumes from the first row.
    if (m_pos < 0)
        m_pos = 0;
    return fill(true, category, page);
}

int CataloguePager::last(const QString &category, Page &page)
{
    // With no rows this sets -1, and fill returns 0 without touching the page.
    m_pos = rowCount() - 1;
    return fill(false, category, page);
}

int CataloguePager::previous(const QString &category, Page &page)
{
    // After next ran off the end the cursor is rowCount(); it resumes from the last row.
    if (m_pos >= rowCount())
        m_pos = rowCount() - 1;
    return fill(false, category, page);
}

QString CataloguePager::press(int button, const QString &category, Page &page)
{
    switch (button) {
    case 0: first(category, page); return QString();
    // With 15 matching rows, 首页 fills 12 and 后一页 fills 3 and returns "完了！"; slots 3..11 still show
    // the first page.
    case 1: return next(category, page) < kPageSlots ? QStringLiteral("完了！") : QString();
    case 2: return previous(category, page) < kPageSlots ? QStringLiteral("最前面了！") : QString();
    default: last(category, page); return QString();
    }
}

} // namespace qv::cards
