/*
 * Turns one account into a UserAccount XML element and back, and leaves the password work to
 * KsPasswordHash. A new digest is sealed on entry, but a password read from XML is taken as it
 * stands, so the loader must call SealStoredPassword where NeedsSealing is true. The online flag
 * is not part of the XML.
 */
#include "services/KsUserAccount.h"

#include "services/internal/KsPasswordHash.h"

namespace {

const char* const kDateFormat = "yyyy-MM-dd";
const char* const kTimeFormat = "hh:mm:ss";

} // namespace

void KsUserAccount::setPassword(const QByteArray& digest)
{
    password = KsPasswordHash::Seal(digest, KsPasswordHash::Iterations());
}

bool KsUserAccount::CheckPassword(const QByteArray& digest) const
{
    return KsPasswordHash::Verify(password, digest);
}

bool KsUserAccount::NeedsSealing() const
{
    return !KsPasswordHash::IsSealed(password);
}

void KsUserAccount::SealStoredPassword()
{
    // Sealing a seal would store something the user's digest no longer matches, so a second call
    // changes nothing.
    if (NeedsSealing())
        password = KsPasswordHash::Seal(password, KsPasswordHash::Iterations());
}

void KsUserAccount::ReadElement(const QDomElement& element)
{
    if (element.tagName() != QLatin1String("UserAccount"))
        return;
    fullName = element.attribute("fullName", "-");
    userName = element.attribute("userName", "-");
    password = element.attribute("password").toUtf8();
    bool ok = false;
    // Text such as "abc" or a number too large for an int clears ok and gives role 0, which is not
    // the administrator role 1.
    role = element.attribute("role", "0").toInt(&ok);
    if (!ok)
        role = 0;
    emailAddress = element.attribute("emailAddress", "-");
    creationDate = QDate::fromString(element.attribute("creationDate"), kDateFormat);
    creationTime = QTime::fromString(element.attribute("creationTime"), kTimeFormat);
    expirationDate = QDate::fromString(element.attribute("expirationDate"), kDateFormat);
    expirationTime = QTime::fromString(element.attribute("expirationTime"), kTimeFormat);
}

void KsUserAccount::WriteElement(QDomDocument& document, QDomNode& parent) const
{
    QDomElement element = document.createElement("UserAccount");
    element.setAttribute("fullName", fullName);
    element.setAttribute("userName", userName);
    element.setAttribute("password", QString::fromUtf8(password));
    element.setAttribute("role", QString::number(role));
    element.setAttribute("emailAddress", emailAddress);
    // An invalid date or time gives an empty text.
    element.setAttribute("creationDate", creationDate.toString(kDateFormat));
    // Whole seconds are kept: 09:05:07.250 is written as 09:05:07.
    element.setAttribute("creationTime", creationTime.toString(kTimeFormat));
    element.setAttribute("expirationDate", expirationDate.toString(kDateFormat));
    element.setAttribute("expirationTime", expirationTime.toString(kTimeFormat));
    parent.appendChild(element);
}
