#include "util/base/LogHandler.h"

#include <gtest/gtest.h>

TEST(LogHandler, FormatsLine)
{
    const QString line = velmora::LogHandler::formatLine(QtWarningMsg, nullptr, 0, QStringLiteral("hi"));
    EXPECT_TRUE(line.startsWith(QStringLiteral("[W][")));
    EXPECT_TRUE(line.endsWith(QStringLiteral("][:0][") ) || line.contains(QStringLiteral("][:0][")));
    EXPECT_TRUE(line.endsWith(QStringLiteral("] hi\r\n")));
}
