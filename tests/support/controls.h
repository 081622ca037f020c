#pragma once
// A window's controls as a user finds them: by their objectName (the
// windows keep their controls to themselves). Header only.
#include <QAbstractItemModel>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTableView>
#include <QTimer>

namespace qvtest {

template <typename T>
T *control(const QObject *window, const QString &name)
{
    return window->findChild<T *>(name, Qt::FindDirectChildrenOnly);
}

inline QPushButton *buttonOf(const QObject *window, const char *name)
{
    return control<QPushButton>(window, QString::fromLatin1(name));
}

// The main window's chat boxes T_t(0..23), slot labels L_t1..L_t24 and the
// buttons CL_t1..CL_t24 over them, the user grid GLIST1, its data Data1 and
// its refresh Timer1.
inline QPlainTextEdit *chatBoxOf(const QObject *main, int box)
{
    return control<QPlainTextEdit>(main, QStringLiteral("T_t(%1)").arg(box));
}
inline QList<QPlainTextEdit *> chatBoxesOf(const QObject *main)
{
    QList<QPlainTextEdit *> boxes;
    for (int k = 0; k < 24; ++k)
        boxes.append(chatBoxOf(main, k));
    return boxes;
}
inline QLabel *slotLabelOf(const QObject *main, int n) { return control<QLabel>(main, QStringLiteral("L_t%1").arg(n)); }
inline QPushButton *slotButtonOf(const QObject *main, int n)
{
    return control<QPushButton>(main, QStringLiteral("CL_t%1").arg(n));
}
inline QTableView *gridOf(const QObject *main) { return control<QTableView>(main, QStringLiteral("GLIST1")); }
inline QAbstractItemModel *gridDataOf(const QObject *main)
{
    return control<QAbstractItemModel>(main, QStringLiteral("Data1"));
}
inline QTimer *gridTimerOf(const QObject *main) { return control<QTimer>(main, QStringLiteral("Timer1")); }

} // namespace qvtest
