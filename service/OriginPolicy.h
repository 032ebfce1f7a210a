#pragma once

#include <QString>
#include <QStringList>

// Decides which web origins may open a connection. Any web site the user
// visits could otherwise drive the scanner and read the scanned documents.
//
// Entries: "*" allows every origin; "scheme://host:*" allows that scheme and
// host on any port (or with the default port left out); any other entry is an
// exact origin such as "https://intranet.example:8443", or "null" for pages
// opened from local files. A connection without an Origin header comes from
// a program, not a browser page, and is always allowed.
class OriginPolicy
{
public:
    OriginPolicy();

    static QStringList defaultAllowedOrigins();

    void setAllowedOrigins(const QStringList& origins);
    QStringList allowedOrigins() const;

    bool isAllowed(const QString& origin) const;

private:
    static bool entryMatches(const QString& entry, const QString& origin);

    QStringList m_allowedOrigins;
};
