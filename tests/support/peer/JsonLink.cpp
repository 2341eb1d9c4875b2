/*
 * Keeps the events of a driven party and searches them for the ones a test waits for. Each query
 * first lets poll() take in new output, then works on a copy of the whole list. Events are never
 * removed, so a wait can be met by one that came before it began; a starting index or a tag tells
 * new events from old.
 */
#include "JsonLink.h"

#include "FakeAccount.h"
#include "SignalWait.h"

#include <algorithm>

namespace velmora::test {

bool JsonLink::matches(const QJsonObject &event, const QString &name, const QJsonObject &matching)
{
    if (event.value("event").toString() != name)
        return false;
    // Members of the event that matching does not name are ignored, and an empty matching leaves
    // only the name to compare. A missing member reads as undefined, which differs from any stored
    // value.
    for (auto it = matching.constBegin(); it != matching.constEnd(); ++it) {
        if (event.value(it.key()) != it.value())
            return false;
    }
    return true;
}

QList<QJsonObject> JsonLink::events()
{
    poll();
    return m_events;
}

int JsonLink::count(const QString &name, const QJsonObject &matching)
{
    const QList<QJsonObject> all = events();
    return int(std::count_if(all.begin(), all.end(), [&](const QJsonObject &e) { return matches(e, name, matching); }));
}

QJsonObject JsonLink::waitFor(const QString &name, const QJsonObject &matching, int timeoutMs, int from)
{
    QJsonObject found;
    waitUntil(
        [&] {
            const QList<QJsonObject> all = events();
            // The scan starts again at from on each check. With mark() at 5, indexes 0 to 4 are
            // passed over and the first new event is at 5; a negative from counts as 0.
            for (int i = std::max(from, 0); i < all.size(); ++i) {
                if (matches(all.at(i), name, matching)) {
                    found = all.at(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QJsonObject JsonLink::call(QJsonObject command, const QString &expected, int timeoutMs)
{
    // Tags run t1, t2 and so on within this link, and replace any tag the caller put in. The
    // command is a copy, so the caller's object stays as it was.
    const QString tag = QStringLiteral("t%1").arg(m_nextTag++);
    command.insert("tag", tag);
    this->command(command);
    QJsonObject found;
    waitUntil(
        [&] {
            for (const QJsonObject &event : events()) {
                // An error with the same tag ends the wait at once instead of letting it run out.
                // Callers must therefore look at "event" in the reply: it can be the expected
                // name, "error", or absent after a timeout.
                if (event.value("tag") == tag
                    && (matches(event, expected, {}) || matches(event, QStringLiteral("error"), {}))) {
                    found = event;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QJsonObject JsonLink::signIn(const FakeAccount &account, const QString &device)
{
    return call({{"cmd", "signIn"},
                 {"mobile", QString::fromStdString(account.mobile)},
                 {"password", QString::fromStdString(account.password)},
                 {"device", device}},
                QStringLiteral("signedIn"));
}

QJsonObject JsonLink::signInForMessageService(const FakeAccount &account)
{
    return call({{"cmd", "signIn"},
                 {"mobile", QString::fromStdString(account.mobile)},
                 {"password", QString::fromStdString(account.password)},
                 {"pulls", false}},
                QStringLiteral("signedIn"));
}

} // namespace velmora::test
