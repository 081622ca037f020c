#pragma once
// The small windows around the main flow: splash ST, log viewer RZ, help
// windows HELP2 and HELP1, law window Form14, system-information browser
// SYSHTM1 and the information-page frame XINXI. They hold no logic beyond
// showing, hiding and centring; each centres itself whenever it is shown.
#include <QWidget>
#include <QPointer>
#include <functional>

class QLabel;
class QNetworkAccessManager;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;

namespace qv::ui {

// A window that centres itself whenever it is shown.
class CentredWindow : public QWidget {
    Q_OBJECT
public:
    explicit CentredWindow(QWidget *parent = nullptr, Qt::WindowFlags f = {});
protected:
    void showEvent(QShowEvent *e) override;
};

// ST: borderless splash with the picture and the version label.
class SplashWindow : public CentredWindow {
    Q_OBJECT
public:
    explicit SplashWindow(QWidget *parent = nullptr);
    static QString versionText();   // "   网吧版 Beta   版本号:2002.06.28"
    QLabel *Image1;
    QLabel *Label1;
};

// RZ: the event-log viewer.
class LogViewerWindow : public CentredWindow {
    Q_OBJECT
public:
    explicit LogViewerWindow(QWidget *parent = nullptr);
    // Loads RZ.DAT (each line followed by a line end). false when missing.
    bool loadLog();
    QPlainTextEdit *Text1;
    QPushButton *Command1;   // "关   闭"
    std::function<void()> onClosed;
};

// HELP2, HELP1, Form14: read-only text and a close button.
class TextWindow : public CentredWindow {
    Q_OBJECT
public:
    TextWindow(const QString &name, const QString &caption, const QString &closeCaption,
               const QString &textFile, const QString &fallbackText, QWidget *parent = nullptr);
    // A red warning (Label1) below the text, which gets the place textPlace.
    void addWarning(const QString &warning, const QRect &textPlace, const QRect &warningPlace);
    QPlainTextEdit *Text1;
    QLabel *Label1 = nullptr;   // HELP2's warning
    QPushButton *Command1;
    std::function<void()> onClosed;

    // Shows the window for the window that opens it (HELP1 for the
    // information board): closing it brings that window back.
    void showFor(QWidget *opener);
    QPointer<QWidget> opener;
};

// SYSHTM1: the system-information browser.
class SysInfoWindow : public CentredWindow {
    Q_OBJECT
public:
    explicit SysInfoWindow(QWidget *parent = nullptr);
    // Fetches the page at address and shows it in the browser.
    void showAddress(QNetworkAccessManager &network, const QString &address);
    std::function<void()> onClosed;

private:
    QTextBrowser *m_browser;   // WebBrowser1
    QPushButton *m_close;      // Command1, "关    闭"
};

// XINXI: the other user's information page; its text and title are filled
// by the caller before it is shown.
class InfoPageWindow : public CentredWindow {
    Q_OBJECT
public:
    explicit InfoPageWindow(QWidget *parent = nullptr);
    // The page and its title (the window is not shown).
    void setPage(const QString &title, const QString &text);
    void clearText();
    std::function<void()> onClosed;

private:
    QPlainTextEdit *m_text;      // Text1
    QLabel *m_title;             // Label1, "XXX用户信息页"
    QPushButton *m_close;        // Command1, "关闭"
};

} // namespace qv::ui
