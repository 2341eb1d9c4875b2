#include "LoginFixture.h"

#include "secure/EncDecThread.h"

#include <QCoreApplication>
#include <QMutexLocker>

namespace velmora::test {

void LoginFixture::SetUp()
{
    bed = std::make_unique<NetworkTestBed>();
    ASSERT_TRUE(bed->ok());
    if (!EncDecThread::instance()->isRunning())
        EncDecThread::instance()->start();
    login = VmLogin::instance();
    login->setRetryInterval(kRetryMs);
    access = std::make_unique<VmLoginTestAccess>(login);
    QObject::connect(
        login, &VmLogin::checkState, &m_probe,
        [this] {
            QMutexLocker lock(&m_mutex);
            m_checkStateThreads.push_back(QThread::currentThread());
        },
        Qt::DirectConnection);
}

void LoginFixture::TearDown()
{
    QObject::disconnect(login, nullptr, &m_probe, nullptr);
    bed.reset();
}

QString LoginFixture::redirectUri() const
{
    return bed->baseUrl() + QLatin1String(kRedirectPath) + QStringLiteral("?code=one-time-7f3a");
}

void LoginFixture::serve(const std::string &method, const std::string &path, std::vector<FakeResponse> answers)
{
    struct Script {
        std::mutex mutex;
        std::vector<FakeResponse> answers;
        size_t next = 0;
    };
    auto script = std::make_shared<Script>();
    script->answers = std::move(answers);
    bed->fake().on(method, path, [script](const FakeRequest &) {
        std::lock_guard<std::mutex> lock(script->mutex);
        const size_t i = std::min(script->next++, script->answers.size() - 1);
        return script->answers[i];
    });
}

size_t LoginFixture::requestCount(const std::string &method, const std::string &path) const
{
    return bed->fake().requestCount(method, path);
}

bool LoginFixture::checkStateOnlyOnGuiThread() const
{
    QMutexLocker lock(&m_mutex);
    if (m_checkStateThreads.empty())
        return false;
    for (QThread *thread : m_checkStateThreads) {
        if (thread != QCoreApplication::instance()->thread())
            return false;
    }
    return true;
}

int LoginFixture::checkStateCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_checkStateThreads.size());
}

FakeResponse accessCodeReply(const std::string &accessToken)
{
    return FakeResponse::json(200, R"({"extra":{"access_token":")" + accessToken +
                                       R"(","refresh_token":"refresh-)" + accessToken +
                                       R"(","expires_in":"7200","timestamp":1709971200123}})");
}

} // namespace velmora::test
