#include "homesite/db_target.h"

#include <QFile>
#include <QUrl>
#include <QUrlQuery>

namespace qv::homesite {

bool isPostgresUrl(const QString &location)
{
    return location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString DbTarget::display() const
{
    if (!isPostgres())
        return path;
    QString shown = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        shown += user + u'@';
    const bool socketFolder = host.startsWith(u'/');
    if (!socketFolder)
        shown += host;
    shown += QStringLiteral(":%1/%2").arg(port).arg(database);
    if (socketFolder)
        shown += QStringLiteral("?host=") + host;
    return shown;
}

bool parseDbTarget(const QString &location, const QString &passwordFile, DbTarget *out, QString *error)
{
    auto refuse = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    DbTarget t;
    if (!isPostgresUrl(location)) {
        // An empty location is refused; any other text is taken unchanged as a file path.
        if (location.isEmpty())
            return refuse(QStringLiteral("no database given"));
        t.path = location;
        *out = t;
        return true;
    }
    const QUrl url(location, QUrl::StrictMode);
    if (!url.isValid())
        return refuse(QStringLiteral("not a valid postgresql:// URL (postgresql://USER@HOST:PORT/DATABASE)"));
    if (!url.password().isEmpty())
        return refuse(QStringLiteral("the database URL holds a password: give it in a password file "
                                     "(--db-password-file, database/passwordFile) instead"));
    t.kind = DbTarget::Kind::Postgres;
    t.user = url.userName();
    t.host = url.host();
    // Port 5432 when the URL gives none.
    t.port = url.port(5432);
    // Drops the leading slash; a path of "/a/b" leaves "a/b", which is refused below.
    t.database = url.path().mid(1);
    const QUrlQuery query(url);
    // A host query item overrides the authority host; this is how a socket folder is given.
    if (query.hasQueryItem(QStringLiteral("host")))
        t.host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    if (t.host.isEmpty())
        t.host = QStringLiteral("localhost");
    if (t.database.isEmpty() || t.database.contains(u'/'))
        return refuse(QStringLiteral("the database URL names no database (postgresql://USER@HOST:PORT/DATABASE)"));
    t.passwordFile = passwordFile;
    *out = t;
    return true;
}

bool readPasswordFile(const QString &path, QString *password, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read the database password file %1").arg(path);
        return false;
    }
    // Only the first line is read, bounded by 4096. Every trailing CR and LF is cut, so CRLF files
    // work, and an empty file yields an empty password with success.
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    return true;
}

} // namespace qv::homesite
