#pragma once
// The MQTT connection settings that login hands to the push client: broker host and port,
// user name, client id, password and the topics to subscribe, in order.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace velmora {

class MqttInfo {
public:
    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &userName) { m_userName = userName; }
    QString clientId() const { return m_clientId; }
    void setClientId(const QString &clientId) { m_clientId = clientId; }
    QString password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }
    QStringList topics() const { return m_topics; }
    void setTopics(const QStringList &topics) { m_topics = topics; }

private:
    QString m_host;
    quint16 m_port = 0;
    QString m_userName;
    QString m_clientId;
    QString m_password;
    QStringList m_topics;
};

} // namespace velmora
