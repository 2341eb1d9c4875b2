/*
 * Checks that errors logged by the protobuf runtime come out through Qt logging in the
 * velmora.proto category. The fixture installs the bridge, empties a shared list and puts in a Qt
 * handler that appends to that list; each test then provokes one protobuf error and inspects the
 * single line recorded.
 */
#include "business/proto/ProtoLogBridge.h"

#include "business/group/chat_group.pb.h"
#include "business/proto/sync.pb.h"

#include <QLoggingCategory>
#include <QString>
#include <QVector>

#include <google/protobuf/stubs/common.h>
#include <gtest/gtest.h>

namespace {

struct Captured {
    QtMsgType type;
    QString category;
    QString file;
    QString message;
};

QVector<Captured> &captured()
{
    static QVector<Captured> lines;
    return lines;
}

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    captured().append({type, QString::fromUtf8(context.category), QString::fromUtf8(context.file), message});
}

class ProtoLogBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::ProtoLogBridge::install();
        // The list is static and outlives a test, so lines left by an earlier one would break the
        // size checks.
        captured().clear();
        m_previous = qInstallMessageHandler(capture);
    }
    void TearDown() override { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(ProtoLogBridgeTest, MissingRequiredFieldIsLoggedInProtoCategory)
{
    velmora::proto::Sync sync;
    EXPECT_FALSE(sync.ParseFromString(std::string()));

    ASSERT_EQ(captured().size(), 1);
    const Captured &line = captured().first();
    EXPECT_EQ(line.type, QtCriticalMsg);
    EXPECT_EQ(line.category, QStringLiteral("velmora.proto"));
    EXPECT_TRUE(line.file.endsWith(QStringLiteral("message_lite.cc"))) << line.file.toStdString();
    EXPECT_TRUE(line.message.contains(QStringLiteral("velmora.proto.Sync"))) << line.message.toStdString();
}

TEST_F(ProtoLogBridgeTest, FatalCheckIsLoggedBeforeTheRuntimeThrows)
{
    velmora::proto::Groups groups;
    // The added group has no field_1, which is required, so serializing must fail its check. The
    // line is logged first and the exception follows.
    groups.add_groups();
    std::string out;
    EXPECT_THROW(groups.SerializeToString(&out), google::protobuf::FatalException);

    ASSERT_EQ(captured().size(), 1);
    EXPECT_EQ(captured().first().type, QtCriticalMsg);
    EXPECT_TRUE(captured().first().message.contains(QStringLiteral("velmora.proto.Groups")));
}

} // namespace
