#pragma once
// One client's history: its settings, the store of the installation folder,
// and the recorder that writes every line a chat box shows while the
// account's key is open. It lives under the client's chat engine, made at
// the first log-in (install.cpp registers the account area's hooks).
#include "history/store.h"

#include <QObject>
#include <memory>

namespace qv {
class ChatEngine;
struct Identity;
}

namespace qv::history {

// The [history] part of the installation's qelvara.ini.
struct Options {
    bool enabled = true;
    int keepDays = 90;
    qint64 maxBytes = 64LL * 1024 * 1024;
    static Options fromSettingsFile(const QString &iniPath);
};

class Client : public QObject {
    Q_OBJECT
public:
    Client(ChatEngine &engine, const QString &storePath, Options options);
    ~Client() override;

    // This client's history, or nullptr when no account logged in yet.
    static Client *of(ChatEngine &engine);
    static Client *of(const Identity &identity);

    // A log-in (or a log-in again) with this password: the account's key
    // opens, or nothing is kept and the user is told once.
    Unlock logIn(const QString &account, const QString &password, KdfCost cost = KdfCost::interactive());
    void passwordChanged(const QString &newPassword);
    void lock() { m_store.lock(); }

    Store &store() { return m_store; }
    const Options &options() const { return m_options; }
    // The text shown when the key does not open (once per log-in).
    static QString refusedText();

signals:
    // A line was written (the history window follows it).
    void lineWritten(const qv::history::Line &line);

private:
    void record(int box, const QString &text, bool incoming);
    QString routeOf(int slot) const;

    ChatEngine &m_engine;
    Options m_options;
    Store m_store;
    int m_sinceCheck = 0;
};

} // namespace qv::history
