#pragma once
// Readers of home-site answers. The client never parses the HTTP status or
// headers: each reader is fed the answer chunk by chunk, exactly as the
// chunks arrive, keeps the text received so far, and searches it for the
// page's markers anywhere (headers included). Records are reported as soon
// as they are complete, so a record or a marker cut at a chunk border is
// still read.
//
// feed() takes the raw bytes of a chunk and decodes them from GBK with a
// decoder that keeps a double-byte character split across chunks;
// feedText() takes text that the caller decoded. Use one or the other on a
// reader. Readers are not copyable.
#include "platform/gbk.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv {

// ---- Records ---------------------------------------------------------------

// Station record (uselog.asp after "!LOG", dc.asp):
// account(5) + separator + address ";" name ";" location ";" count "*" ...
// Name and location are decoded from hash-hex text.
struct StationRecord {
    QString account, address, name, location, count;
};
std::optional<StationRecord> parseStationRecord(const QString &record);

// Publishing-account record (xinyong.asp): account(5) + separator + name
// up to "*" (decoded from hash-hex text; the name ends with the account).
struct CreditRecord {
    QString account, name;
};
std::optional<CreditRecord> parseCreditRecord(const QString &record);

// User on line: account(5) + address ";" name ";" relay.
struct UserRecord {
    QString account, address, name, relay;
};
// c.asp: the name runs to the LAST ";" of the record.
std::optional<UserRecord> parseWebUserRecord(const QString &record);
// FZH1.ASP: the name runs to the NEXT ";"; the relay is the rest.
std::optional<UserRecord> parseFoundUserRecord(const QString &record);

// Takes complete "^"-delimited records out of text that arrives in pieces.
// A record is the text between two "^"; the text before the first "^" is
// not a record, and the text after the last "^" waits for the next piece.
class CaretRecordSplitter {
public:
    QStringList push(const QString &text);
    QString pending() const { return m_rest; }
    bool started() const { return m_started; }
    void clear();
private:
    QString m_rest;
    bool m_started = false;
};

// ---- Readers ---------------------------------------------------------------

class AnswerReader {
public:
    AnswerReader() = default;
    virtual ~AnswerReader() = default;
    AnswerReader(const AnswerReader &) = delete;
    AnswerReader &operator=(const AnswerReader &) = delete;

    void feed(const QByteArray &chunk);
    void feedText(const QString &chunk);
    // The server closed the connection.
    void serverClosed();
    // The whole text received so far (headers included).
    const QString &text() const { return m_text; }
    bool isClosed() const { return m_closed; }
protected:
    virtual void onChunk(const QString &chunk) = 0;
    virtual void onClosed() {}
    QString m_text;
    bool m_closed = false;
private:
    GbkStreamDecoder m_decoder;
};

// uselog.asp (login check): "!LNO" refused; "!LOG" accepted, then station
// records "^rec^rec^", from the text before "!LOG" and from every later
// chunk, until the server closes.
class LoginAnswerReader : public AnswerReader {
public:
    enum class Result { Waiting, Refused, Accepted };
    Result result() const { return m_result; }
    // Station records completed since the last call (only once accepted).
    QStringList takeRecords();
    // Refused, or accepted and the server has closed.
    bool finished() const;
protected:
    void onChunk(const QString &chunk) override;
private:
    void addRecords(const QStringList &records);
    Result m_result = Result::Waiting;
    CaretRecordSplitter m_split;
    QStringList m_records;
};

// dc.asp (stations) and xinyong.asp (publishing accounts): "^rec^rec^".
// Finished when a chunk ends with "^" or the server closes.
class RecordListReader : public AnswerReader {
public:
    QStringList takeRecords();
    bool finished() const { return m_finished; }
protected:
    void onChunk(const QString &chunk) override;
    void onClosed() override { m_finished = true; }
private:
    CaretRecordSplitter m_split;
    QStringList m_records;
    bool m_finished = false;
};

// c.asp (users on line): "^rec^rec^" … "!E!ND". Complete once the text
// received so far holds "!E!ND"; the records are then read from the whole
// text (the text after the last "^" is not a record).
class WebListReader : public AnswerReader {
public:
    bool finished() const { return m_finished; }
    const QList<UserRecord> &records() const { return m_users; }
    // Records that could not be read (no ";" or shorter than an account).
    int malformed() const { return m_malformed; }
protected:
    void onChunk(const QString &chunk) override;
private:
    bool m_finished = false;
    QList<UserRecord> m_users;
    int m_malformed = 0;
};

// FZH.asp (a friend's address): at least three "^": "^" address "^" relay "^".
class FriendAddressReader : public AnswerReader {
public:
    bool finished() const { return m_finished; }
    QString address() const { return m_address; }
    QString relay() const { return m_relay; }
protected:
    void onChunk(const QString &chunk) override;
private:
    bool m_finished = false;
    QString m_address, m_relay;
};

// FZH1.ASP (find a user): "^^" anywhere means not on line; otherwise the
// first complete record "^" rec "^".
class FindUserReader : public AnswerReader {
public:
    enum class Result { Waiting, NotOnLine, Found };
    Result result() const { return m_result; }
    const UserRecord &user() const { return m_user; }
protected:
    void onChunk(const QString &chunk) override;
private:
    Result m_result = Result::Waiting;
    UserRecord m_user;
};

// GMM.asp (password change): "!OG" changed, "!NO" refused.
class PasswordChangeReader : public AnswerReader {
public:
    enum class Result { Waiting, Changed, Refused };
    Result result() const { return m_result; }
protected:
    void onChunk(const QString &chunk) override;
private:
    Result m_result = Result::Waiting;
};

// cs.asp status report: "LOG" anywhere ends it.
class StatusReportReader : public AnswerReader {
public:
    bool finished() const { return m_finished; }
protected:
    void onChunk(const QString &chunk) override;
private:
    bool m_finished = false;
};

// cs.asp exit report: an empty chunk, "OUT", or the server closing ends it.
class ExitReportReader : public AnswerReader {
public:
    bool finished() const { return m_finished; }
protected:
    void onChunk(const QString &chunk) override;
    void onClosed() override { m_finished = true; }
private:
    bool m_finished = false;
};

// luyan.asp (leave a message): "^OK" stored, "^NO" no such account.
class MessageLeaveReader : public AnswerReader {
public:
    enum class Result { Waiting, Stored, NoAccount };
    Result result() const { return m_result; }
protected:
    void onChunk(const QString &chunk) override;
private:
    Result m_result = Result::Waiting;
};

// luyan1.asp (collect messages): "<HTML>" text "^\" (each "^^" in the text a
// line break) or "^/" (none).
class MessageCollectReader : public AnswerReader {
public:
    enum class Result { Waiting, Messages, None };
    Result result() const { return m_result; }
    // The messages: the text after "<HTML>" up to the first "^\", with
    // every "^^" turned into CR LF.
    QString messages() const { return m_messages; }
protected:
    void onChunk(const QString &chunk) override;
private:
    Result m_result = Result::Waiting;
    QString m_messages;
};

} // namespace qv
