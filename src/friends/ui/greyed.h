#pragma once
// Boxes and lists that a choice makes usable or not: usable ones in the
// window colour, the others disabled and greyed.
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace qv::ui {

inline void setUsable(QWidget *w, bool usable, const QColor &greyed)
{
    w->setEnabled(usable);
    QPalette p = w->palette();
    p.setColor(QPalette::Base, usable ? QColor(Qt::white) : greyed);
    w->setPalette(p);
}

} // namespace qv::ui
