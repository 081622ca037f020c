#pragma once
// The picture catalogues of the card workshop (kadata in "pic\D_ka.LAd")
// and the icon window (picdata in "pic\D_pic.LAd"), and the one cursor with
// which their paging buttons fill a page of twelve thumbnails.
//
// The cursor stands on a row, before the first row (start) or after the
// last (end). Filling goes forwards or backwards from where it stands: for
// each slot in turn a row whose category does not match is stepped over, a
// matching row fills the slot, and the cursor steps on. Slots the fill does
// not reach keep what they held. The cursor stays where the fill left it.
#include <QList>
#include <QString>
#include <array>

namespace qv::cards {

inline constexpr int kPageSlots = 12;
// The category that shows every row.
QString allCategories();  // "全部"
QStringList cardCategories();  // 全部 情感 生日 新年 圣诞
QStringList iconCategories();  // 全部 男脸谱 男动作 女脸谱 女动作 交流 礼物 花

struct CatalogueRow {
    QString category;  // laixin
    QString picture;   // name_F, relative to the program folder
    QString saying;    // say_T (icons only)
};
using Page = std::array<CatalogueRow, kPageSlots>;

// The rows of kadata / picdata in table order; empty when the file is
// missing.
QList<CatalogueRow> loadCardCatalogue();
QList<CatalogueRow> loadIconCatalogue();

class CataloguePager {
public:
    explicit CataloguePager(QList<CatalogueRow> rows = {});
    void setRows(QList<CatalogueRow> rows);
    int rowCount() const { return int(m_rows.size()); }
    // -1: before the first row; rowCount(): after the last.
    int position() const { return m_pos; }

    // Each returns the number of slots filled; fewer than twelve means the
    // table ended (后一页: "完了！") or started (前一页: "最前面了！") first.
    int first(const QString &category, Page &page);     // 首页
    int next(const QString &category, Page &page);      // 后一页
    int last(const QString &category, Page &page);      // 尾页
    int previous(const QString &category, Page &page);  // 前一页

    // A paging button: 0 首页, 1 后一页, 2 前一页, 3 尾页. Returns the message
    // to show after the page: "完了！", "最前面了！" or nothing.
    QString press(int button, const QString &category, Page &page);

private:
    int fill(bool forwards, const QString &category, Page &page);

    QList<CatalogueRow> m_rows;
    int m_pos = 0;
};

} // namespace qv::cards
