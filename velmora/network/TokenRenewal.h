#pragma once
// One access-token renewal request, run on a short-lived thread of its own with its own
// network manager while the calling thread waits. The caller's other queued work stays
// queued meanwhile, so no second renewal can start inside the first. The request ends
// when its reply finishes, when the network goes down, or after kTimeoutTicks
// application ticks without an answer.

#include <QNetworkRequest>
#include <QObject>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

class TokenRenewal : public QObject {
    Q_OBJECT
public:
    using ReplyReader = std::function<bool(QNetworkReply *)>;

    static constexpr int kTimeoutTicks = 6;

    // Issues a GET of request and returns what read makes of the finished reply (read
    // runs on the renewal's thread). Blocks the calling thread until then.
    static bool run(const QNetworkRequest &request, const ReplyReader &read);

private:
    TokenRenewal(const QNetworkRequest &request, const ReplyReader &read, bool *result);

    void start();
    void onTick();
    void onFinished();

    QNetworkRequest m_request;
    ReplyReader m_read;
    bool *m_result;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    int m_ticksLeft = kTimeoutTicks;
};

} // namespace velmora
