#pragma once
// What two-client tests share: the server of an in-process fake as peers reach it, files
// of random bytes with their digest, and the check that the fake holds no plain text.

#include "ChildLink.h"
#include "Peer.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

class FakeImService;

// The server of the fake as peers reach it, its service account named.
Peer::Server serverOf(const FakeImService &service);
// vm_peer signed in to the fake as its n-th account on device ("pc" or "phone"), in a
// private home named after name; null, with a test failure, when it does not come up or
// sign in.
std::unique_ptr<ChildLink> signedInPeer(const FakeImService &service, int n, const QString &name,
                                        const QString &device = QStringLiteral("pc"));
// The peer's answer to command, failing the test (with the peer's message) when its event is
// not answer.
QJsonObject answeredCall(ChildLink &peer, const QJsonObject &command, const char *answer);
// A file of size random bytes named name in the temporary folder; its SHA-256 (hex),
// computed here, in *sha256.
QString writeRandomFile(const QString &name, int size, QString *sha256);
// The SHA-256 (hex) of bytes.
QString sha256Hex(const QByteArray &bytes);
// Every envelope the fake filed, in filing order.
std::vector<std::string> filedEnvelopes(FakeImService &service);
// Every attachment the fake stores, as uploaded.
std::vector<std::string> storedAttachments(FakeImService &service);
// Fails the test when there is no envelope, or one holds any of the texts in the clear.
void expectNoPlaintext(const std::vector<std::string> &envelopes, const QStringList &texts);
// Fails the test when there is no blob, or one holds a piece of any of the files in the
// clear: its first, middle or last 64 bytes (the whole file when it is shorter).
void expectNoFileBytes(const std::vector<std::string> &blobs, const QStringList &paths);

} // namespace velmora::test
