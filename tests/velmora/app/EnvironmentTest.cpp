/*
 * Checks how the screen's dots per inch become a scale factor, how the model follows the service,
 * and how the device id is formed. Most tests build a service without a screen and feed it values
 * directly; one uses the shared instance on the primary screen and leaves it at 120 dots. The
 * scale is the dots divided by 96. The device id tests compare the pure formatting functions with
 * fixed inputs, and the id of this machine with its own processor's answer.
 */
#include "app/DeviceId.h"
#include "app/EnvironmentModel.h"
#include "app/EnvironmentService.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

using namespace velmora;

TEST(EnvironmentService, WithoutScreenKeepsBaseValues)
{
    EnvironmentService service(nullptr);
    EXPECT_EQ(service.dpi(), 96.0);
    EXPECT_EQ(service.dpiScaling(), 1.0);
    EXPECT_EQ(service.logCategory(), "publish");
}

TEST(EnvironmentService, StartsFromThePrimaryScreenInWholeDots)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // At the start the fraction is dropped: a screen of 96.7 dots would count as 96, a scale of
    // exactly 1.
    const double whole = std::trunc(screen->logicalDotsPerInch());
    EXPECT_EQ(EnvironmentService::instance()->dpi(), whole);
    EXPECT_EQ(EnvironmentService::instance()->dpiScaling(), whole / 96.0);

    // The screen's own notification reaches the service.
    QSignalSpy spy(EnvironmentService::instance(), &EnvironmentService::dpiScalingChanged);
    // Emitted in the screen's name, which shows that the service is connected to it without
    // changing the display.
    emit screen->logicalDotsPerInchChanged(120.0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(EnvironmentService::instance()->dpi(), 120.0);
}

TEST(EnvironmentService, ChangeNotificationIsTakenUntruncated)
{
    EnvironmentService service(nullptr);
    QSignalSpy spy(&service, &EnvironmentService::dpiScalingChanged);
    // Unlike the value at the start, a change keeps its fraction: 143.9 stays 143.9 and gives a
    // scale of about 1.499.
    service.onLogicalDotsPerInchChanged(143.9);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(service.dpi(), 143.9);
    EXPECT_EQ(service.dpiScaling(), 143.9 / 96.0);
}

TEST(EnvironmentModel, MirrorsTheServiceAndSimulatesDpi)
{
    EnvironmentService service(nullptr);
    QStringList order;
    // Connected before the model is built, so it runs ahead of receivers connected to this signal
    // later.
    QObject::connect(&service, &EnvironmentService::dpiScalingChanged, [&] { order << "service"; });
    QObject parent;
    // Owned by parent, which is declared after the service and so destroys the model while the
    // service still exists.
    auto *model = new EnvironmentModel(&service, &parent);
    QObject::connect(model, &EnvironmentModel::dpiChanged, [&] { order << "model"; });
    EXPECT_EQ(model->dpi(), 96.0);
    EXPECT_EQ(model->dpiScaling(), 1.0);
    EXPECT_EQ(model->property("logcategory").toString(), "publish");

    // The simulated value goes through the service and comes back to the model: 192 / 96 gives 2
    // in both.
    model->simulateDpi(192);
    EXPECT_EQ(order, QStringList({"service", "model"}));
    EXPECT_EQ(service.dpi(), 192.0);
    EXPECT_EQ(service.dpiScaling(), 2.0);
    EXPECT_EQ(model->dpi(), 192.0);
    EXPECT_EQ(model->dpiScaling(), 2.0);
}

TEST(EnvironmentModel, LocalWriteIsSilentAndOverwrittenByTheNextChange)
{
    EnvironmentService service(nullptr);
    QObject parent;
    auto *model = new EnvironmentModel(&service, &parent);
    QSignalSpy spy(model, &EnvironmentModel::dpiChanged);

    // setProperty returns true only for a declared, writable property. The write stays in the
    // model: the service keeps 1.0 and no signal is raised.
    EXPECT_TRUE(model->setProperty("dpiScaling", 3.0));
    EXPECT_EQ(model->dpiScaling(), 3.0);
    EXPECT_EQ(service.dpiScaling(), 1.0);
    EXPECT_EQ(spy.count(), 0);

    // The next change replaces the local 3.0 with 144 / 96 = 1.5 and is announced once.
    service.onLogicalDotsPerInchChanged(144);
    EXPECT_EQ(model->dpiScaling(), 1.5);
    EXPECT_EQ(spy.count(), 1);
}

// Each register takes eight upper-case hex digits, padded with zeros: edx 0x1 and eax 0xab give
// 00000001 followed by 000000AB.
TEST(DeviceId, FormatsEdxThenEax)
{
    const struct {
        uint32_t edx, eax;
        const char *id;
    } cases[] = {
        {0x178BFBFF, 0x00A20F12, "178BFBFF00A20F12"},
        {0x1, 0xab, "00000001000000AB"},
        {0, 0, "0000000000000000"},
        {0xFFFFFFFF, 0xFFFFFFFF, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deviceIdFromCpuid(c.edx, c.eax), c.id);
}

TEST(DeviceId, IsStableSixteenHexDigits)
{
    const QString id = EnvironmentService::deviceId();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{16}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(EnvironmentService::deviceId(), id);
#if defined(__i386__) || defined(__x86_64__)
    // Asks the processor directly for leaf 1, so the id is checked against a source other than the
    // service.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
    EXPECT_EQ(id, deviceIdFromCpuid(edx, eax));
#endif
}

// Processors without CPUID: only the lines that name the processor count.
TEST(DeviceId, FallbackIgnoresChangingCpuInfoLines)
{
    const QByteArray arm = "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd\n"
                           "CPU implementer\t: 0x41\nCPU part\t: 0xd0c\n\nprocessor\t: 1\n";
    // Differs from the first text in the processor numbers and the BogoMIPS value, which may vary
    // between cores or readings; implementer and part are the same, so the id must be too.
    const QByteArray armOtherCore = "processor\t: 3\nBogoMIPS\t: 48.00\nFeatures\t: fp asimd\n"
                                    "CPU implementer\t: 0x41\nCPU part\t: 0xd0c\n\nprocessor\t: 9\n";
    // Here the part differs, 0xd08 against 0xd0c, and that has to give another id.
    const QByteArray otherPart = "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd\n"
                                 "CPU implementer\t: 0x41\nCPU part\t: 0xd08\n";
    const QString id = deviceIdFromCpuInfo("arm64", arm);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{16}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(deviceIdFromCpuInfo("arm64", armOtherCore), id);
    EXPECT_NE(deviceIdFromCpuInfo("arm64", otherPart), id);
    // The architecture name enters the id as well, so the same text under another name gives a
    // different one.
    EXPECT_NE(deviceIdFromCpuInfo("riscv64", arm), id);
}
