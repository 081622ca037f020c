#pragma once
// The paged thumbnails the card workshop and the icon window share: a
// catalogue's pager, the page shown in the thumbnail labels (each holding
// its picture's name as "tag"), and the paging buttons 首页, 后一页, 前一页
// and 尾页 with the category box they page through.
#include "cards/catalogue.h"

#include <array>
#include <functional>

class QComboBox;
class QLabel;
class QObject;
class QPushButton;

namespace qv::ui {

class ThumbnailPages {
public:
    using Labels = std::array<QLabel *, cards::kPageSlots>;
    // The buttons in the order first, next, previous, last. `shown` runs
    // after every page the labels show, for what a window adds to it.
    void attach(const Labels &labels, QComboBox *category, const std::array<QPushButton *, 4> &buttons,
                std::function<void()> shown = {});
    // The catalogue's rows; shows the first page of every category.
    void load(QList<cards::CatalogueRow> rows);
    const cards::Page &page() const { return m_page; }
    // The slot of a thumbnail label; -1 for any other object.
    int slotOf(const QObject *label) const;

private:
    void press(int button);
    void show();

    cards::CataloguePager m_pager;
    cards::Page m_page;
    Labels m_labels{};
    QComboBox *m_category = nullptr;
    std::function<void()> m_shown;
};

} // namespace qv::ui
