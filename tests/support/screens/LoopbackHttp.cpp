/*
 * Collects each connection's bytes until the blank line that ends a request head, then answers
 * from the table serve() fills and closes the connection. All of it runs in slots, so an answer
 * comes only while the event loop turns.
 */
#include "LoopbackHttp.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace velmora::test {

LoopbackHttp::LoopbackHttp()
{
    // Port 0 lets the system choose a free port, which base() reads back from the server.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    });
}

QString LoopbackHttp::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void LoopbackHttp::serve(const QString &path, const QByteArray &contentType, const QByteArray &body)
{
    m_files.insert(path, {contentType, body});
}

void LoopbackHttp::read(QTcpSocket *socket)
{
    // A head can arrive in pieces: "GET /a HT" and then "TP/1.1" with the blank line are joined
    // here, per socket.
    m_pending[socket] += socket->readAll();
    const QByteArray buffer = m_pending.value(socket);
    if (!buffer.contains("\r\n\r\n"))
        return;
    m_pending.remove(socket);
    const QString line = QString::fromLatin1(buffer.left(buffer.indexOf("\r\n")));
    lines << line;
    const QStringList parts = line.split(QLatin1Char(' '));
    // "GET /a.png HTTP/1.1" looks up "/a.png"; a query string would be part of the key.
    const auto file = m_files.constFind(parts.value(0) == QLatin1String("GET") ? parts.value(1) : QString());
    if (file == m_files.constEnd()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + file->first + "\r\nContent-Length: "
                      + QByteArray::number(file->second.size()) + "\r\nConnection: close\r\n\r\n");
        socket->write(file->second);
    }
    socket->disconnectFromHost();
    emit requested();
}

} // namespace velmora::test
