#include "FreshProcess.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace velmora::test {

namespace {

const char kMark[] = "VM_FRESH_PROCESS_CASE";

QString currentCase()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name())
                : QString();
}

} // namespace

bool inFreshProcess()
{
    const QString name = currentCase();
    return !name.isEmpty() && qEnvironmentVariable(kMark) == name;
}

void expectPassInFreshProcess(int timeoutMs)
{
    const QString name = currentCase();
    // A child never starts one of its own: a mark for another case would start them without end.
    if (qEnvironmentVariableIsSet(kMark)) {
        ADD_FAILURE() << name.toStdString() << " asks for a fresh process inside the one of "
                      << qEnvironmentVariable(kMark).toStdString();
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kMark), name);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // This very program, also when no application object exists.
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + name});
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        ADD_FAILURE() << "the fresh process of " << name.toStdString() << " did not end in time\n"
                      << child.readAll().toStdString();
        return;
    }
    const QByteArray output = child.readAll();
    // A case that ran and passed, not one skipped or filtered out.
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                && output.contains("[  PASSED  ] 1 test."))
        << output.toStdString();
}

} // namespace velmora::test
