/*
 * Routes every message box through one process-wide presenter held in a function-local static.
 * When none is installed, showBox prints the text to stderr and returns the request's default
 * answer. The shorthands only fill in the buttons.
 */
#include "platform/msgbox.h"

#include <cstdio>

namespace qv {

namespace {
BoxPresenter &presenter()
{
    static BoxPresenter p;
    return p;
}
} // namespace

void setBoxPresenter(BoxPresenter p) { presenter() = std::move(p); }

Answer showBox(const BoxRequest &request)
{
    if (presenter())
        return presenter()(request);
    std::fprintf(stderr, "[box] %s\n", request.text.toUtf8().constData());
    return request.defaultAnswer;
}

void msgOk(const QString &text, const QString &title)
{
    showBox({text, title, Buttons::Ok, Answer::Ok});
}

Answer msgYesNo(const QString &text, Answer def, const QString &title)
{
    return showBox({text, title, Buttons::YesNo, def});
}

Answer msgYesNoCancel(const QString &text, Answer def, const QString &title)
{
    return showBox({text, title, Buttons::YesNoCancel, def});
}

} // namespace qv
