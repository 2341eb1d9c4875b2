#pragma once
// A tiny HTTP server on a free loopback port for the pictures screens fetch from the web (a
// map, app icons): it keeps the request line of every request and answers GET of a path it
// was given with 200 and that body, anything else with 404. Owned and used on the GUI thread;
// `requested()` is emitted there after each answer. Stops with the object.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace velmora::test {

class LoopbackHttp : public QObject {
    Q_OBJECT
public:
    LoopbackHttp();

    // "http://127.0.0.1:<port>"
    QString base() const;
    void serve(const QString &path, const QByteArray &contentType, const QByteArray &body);

    QStringList lines;

signals:
    void requested();

private:
    void read(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QHash<QString, QPair<QByteArray, QByteArray>> m_files;
};

} // namespace velmora::test
