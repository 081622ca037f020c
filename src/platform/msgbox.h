#pragma once
// The one message-box layer. Core code asks through here; the program
// installs a presenter (a real box, or the test driver's box that a test
// answers). Without a presenter the default answer is taken and the text is
// written to stderr, so nothing ever blocks.
#include <QString>
#include <functional>

namespace qv {

enum class Buttons { Ok, YesNo, YesNoCancel, OkCancel };
enum class Answer { Ok, Yes, No, Cancel };

struct BoxRequest {
    QString text;
    QString title;
    Buttons buttons = Buttons::Ok;
    Answer defaultAnswer = Answer::Ok;
};

using BoxPresenter = std::function<Answer(const BoxRequest &)>;

void setBoxPresenter(BoxPresenter presenter);
Answer showBox(const BoxRequest &request);

// Shorthands.
void msgOk(const QString &text, const QString &title = QString());
Answer msgYesNo(const QString &text, Answer defaultAnswer = Answer::Yes, const QString &title = QString());
Answer msgYesNoCancel(const QString &text, Answer defaultAnswer = Answer::Yes, const QString &title = QString());

} // namespace qv
