/*
 * Connects a row of thumbnail labels, a category box and four paging buttons to a catalogue pager.
 * Each button press asks the pager for a page in the box's current category. Every label then
 * shows its slot's picture and stores that picture's name as "tag", and the optional callback
 * runs. attach must run before load or any press.
 */
#include "cards/ui/thumbnailpages.h"

#include "cards/pictures.h"
#include "cards/ui/cardview.h"
#include "platform/msgbox.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace qv::ui {

void ThumbnailPages::attach(const Labels &labels, QComboBox *category, const std::array<QPushButton *, 4> &buttons,
                            std::function<void()> shown)
{
    m_labels = labels;
    m_category = category;
    m_shown = std::move(shown);
    for (int i = 0; i < 4; ++i)
        QObject::connect(buttons[i], &QPushButton::clicked, buttons[i], [this, i] { press(i); });
}

void ThumbnailPages::load(QList<cards::CatalogueRow> rows)
{
    m_pager.setRows(std::move(rows));
    m_pager.first(cards::allCategories(), m_page);
    show();
}

int ThumbnailPages::slotOf(const QObject *label) const
{
    for (int i = 0; i < cards::kPageSlots; ++i)
        if (label == m_labels[i])
            return i;
    return -1;
}

void ThumbnailPages::press(int button)
{
    // The pager fills m_page and returns a message for the user. The labels are redrawn before
    // that message is shown, so the box appears over the new page.
    const QString message = m_pager.press(button, m_category->currentText(), m_page);
    show();
    if (!message.isEmpty())
        msgOk(message);
}

void ThumbnailPages::show()
{
    for (int i = 0; i < cards::kPageSlots; ++i) {
        m_labels[i]->setProperty("tag", m_page[i].picture);
        showPicture(m_labels[i], cards::picturePath(m_page[i].picture), true);
    }
    if (m_shown)
        m_shown();
}

} // namespace qv::ui
