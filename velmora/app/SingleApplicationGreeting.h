#pragma once
// The greeting between two starts of a profile, as it travels, and the later start's side
// of it. Runs on the GUI thread, before logging.
//
// A frame is a u64 body length (big-endian, Qt data stream Qt_5_6) and the body: the block
// name (u32 length and Latin-1 bytes), the kind (u8), the instance number (u32) and the
// CRC-16/X-25 (u16) of the body before it. A later start sends Refused; the primary answers
// a valid one with Answer under its own block name, and only that answer tells the later
// start that a living primary read it: bytes written to a primary that is dying are lost.
// The later start greets only a listener run by its own user (the socket's peer
// credentials); another user's is sent nothing.
// Failures: greet() reports what it met; why() names the system's error of the last failure.

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

enum class GreetingKind : quint8 { Refused = 1, Answer = 2 };

class SingleApplicationGreeting {
public:
    static constexpr quint32 kNoInstance = 4294967295u;
    static constexpr int kHeaderSize = 8;
    // A body is 55 bytes; anything far larger is not one of ours.
    static constexpr quint64 kMaxBodyLength = 4096;

    struct Body {
        GreetingKind kind;
        quint32 instance;
    };

    // The whole frame (header and body).
    static QByteArray build(const QString &blockName, GreetingKind kind, quint32 instance);
    // The body's fields when it is whole and valid and names blockName.
    static std::optional<Body> parseBody(const QByteArray &body, const QString &blockName);

    // What greet() met at the socket.
    enum class Reach {
        Answered, // a primary of this user read the greeting and answered it
        Waiting, // greeted, no answer yet; the connection stays for the next call
        Nobody, // nothing listens there (no socket, or one nobody holds)
        OtherUser, // another user's listener, sent nothing
        Failed, // this start cannot even try (no descriptor left, ...): why()
    };

    explicit SingleApplicationGreeting(const QString &blockName);
    ~SingleApplicationGreeting();
    SingleApplicationGreeting(const SingleApplicationGreeting &) = delete;
    SingleApplicationGreeting &operator=(const SingleApplicationGreeting &) = delete;

    // Greets the listener at path once (connecting within waitMs) and waits up to waitMs
    // for its answer. Called again, it goes on waiting on the same connection, or connects
    // anew when the last one closed unanswered.
    Reach greet(const QString &path, int waitMs);
    const QString &why() const { return m_why; }
    // Whether a greeting waits on an open connection for its answer.
    bool connected() const { return m_fd >= 0; }
    // Drops the connection.
    void close();

private:
    Reach connectTo(const QString &path, int waitMs);
    Reach awaitAnswer(int waitMs);

    QString m_blockName;
    QString m_why;
    QByteArray m_received;
    int m_fd = -1;
};

} // namespace velmora
