#pragma once
// The release check of the IM server and the download of an installer, answered from
// memory:
//   POST /api/v1/release/version/latest   body {"platform": <name>}; answers the release
//                                         set with setRelease ({} until then)
//   GET  /release/<name>                  the bytes of an installer set with setInstaller
// The check answers with or without a bearer token (a client asks before its sign-in too)
// but 401 for a token of no session; a body that is not such an object gets a coded 400.
// Unknown installers get 404. Thread-safe: the routes run on the fake service's threads.

#include "FakeImContext.h"

#include <QJsonObject>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

class ReleaseRoutes : public FakeRouteFile {
public:
    // One check as it arrived.
    struct Check {
        std::string platform;
        bool signedIn = false; // it carried the token of a session
    };

    explicit ReleaseRoutes(const FakeImContext &context);

    void install() override;

    void setRelease(const QJsonObject &release);
    // Serves bytes as /release/<name>; the URL to fetch them.
    std::string setInstaller(const std::string &name, const std::string &bytes);
    std::vector<Check> checks() const;

private:
    FakeImContext m_context;
    mutable std::mutex m_mutex;
    QJsonObject m_release;
    std::map<std::string, std::string> m_installers;
    std::vector<Check> m_checks;
};

} // namespace velmora::test
