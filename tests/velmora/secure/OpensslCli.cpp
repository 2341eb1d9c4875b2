/*
 * Each helper builds an argument list and hands it to one runner, which pipes the data through a
 * child process, blocks until it ends and returns the raw output.
 */
#include "OpensslCli.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace velmora::test {

QByteArray openssl(const QStringList &arguments, const QByteArray &input)
{
    // A reference that failed must fail the test, not compare equal to an empty result.
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "openssl did not start";
        return {};
    }
    process.write(input);
    // Closing the channel gives the tool its end of input; without it the tool would keep reading
    // until the wait below times out.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(QLatin1Char(' ')).toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

QByteArray opensslSm3(const QByteArray &data)
{
    return openssl({"dgst", "-sm3", "-binary"}, data);
}

QByteArray opensslSm4Ofb(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    return openssl({"enc", "-sm4-ofb", "-nopad", "-nosalt", "-K", key.toHex(), "-iv", iv.toHex()}, data);
}

// Without -nopad the tool adds PKCS#7 padding, so 8 bytes of data give 16 bytes of output.
QByteArray opensslDesEde3Ecb(const QByteArray &key, const QByteArray &data)
{
    return openssl({"enc", "-des-ede3", "-nosalt", "-K", key.toHex()}, data);
}

} // namespace velmora::test
