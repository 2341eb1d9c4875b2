#pragma once
// Runs the openssl command-line tool, so that test vectors come from an implementation
// independent of the code under test.

#include <QByteArray>
#include <QStringList>

namespace velmora::test {

// The tool's standard output for input on its standard input; empty on any failure.
QByteArray openssl(const QStringList &arguments, const QByteArray &input);
QByteArray opensslSm3(const QByteArray &data);
// SM4-OFB without padding: the same call encrypts and decrypts.
QByteArray opensslSm4Ofb(const QByteArray &key, const QByteArray &iv, const QByteArray &data);
QByteArray opensslDesEde3Ecb(const QByteArray &key, const QByteArray &data);

} // namespace velmora::test
