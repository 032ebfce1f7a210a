/*
 * Holds the list of allowed origin entries, which starts as the loopback defaults, and answers
 * whether a handshake's origin matches one of them. setAllowedOrigins replaces the whole list.
 * isAllowed tries the entries in order through entryMatches, which handles the "*" entry, the
 * exact form and the any-port form.
 */
#include "service/OriginPolicy.h"

OriginPolicy::OriginPolicy()
    : m_allowedOrigins(defaultAllowedOrigins())
{
}

QStringList OriginPolicy::defaultAllowedOrigins()
{
    // Pages served from this machine. Not "null": sandboxed frames of any
    // web site send that origin.
    return {QStringLiteral("http://localhost:*"),  QStringLiteral("https://localhost:*"),
            QStringLiteral("http://127.0.0.1:*"),  QStringLiteral("https://127.0.0.1:*"),
            QStringLiteral("http://[::1]:*"),      QStringLiteral("https://[::1]:*")};
}

void OriginPolicy::setAllowedOrigins(const QStringList& origins)
{
    // Blank entries are dropped, so an all-blank list leaves nothing to match, and only an empty
    // origin is still allowed.
    m_allowedOrigins.clear();
    for (const QString& origin : origins) {
        const QString entry = origin.trimmed();
        if (!entry.isEmpty())
            m_allowedOrigins.append(entry);
    }
}

QStringList OriginPolicy::allowedOrigins() const
{
    return m_allowedOrigins;
}

bool OriginPolicy::isAllowed(const QString& origin) const
{
    if (origin.isEmpty())
        return true;
    for (const QString& entry : m_allowedOrigins) {
        if (entryMatches(entry, origin))
            return true;
    }
    return false;
}

bool OriginPolicy::entryMatches(const QString& entry, const QString& origin)
{
    if (entry == QLatin1String("*"))
        return true;
    // Scheme and host are case-insensitive; browsers send them lower-cased.
    if (!entry.endsWith(QLatin1String(":*")))
        return entry.compare(origin, Qt::CaseInsensitive) == 0;

    const QString base = entry.left(entry.size() - 2);
    if (origin.compare(base, Qt::CaseInsensitive) == 0)
        return true;
    if (!origin.startsWith(base + QLatin1Char(':'), Qt::CaseInsensitive))
        return false;
    const QString port = origin.mid(base.size() + 1);
    // The port must be one to five ASCII digits, and any other character after the colon refuses
    // the origin.
    if (port.isEmpty() || port.size() > 5)
        return false;
    for (const QChar c : port) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
