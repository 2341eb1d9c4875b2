// The portrait cache against the fake IM service over TLS: one download per account at a
// time, round thumbnails, renewal into the other name with the old file kept until the new
// one arrived (and after a failure), no request for accounts without a portrait, one logo
// download for many lookups, no portrait for deregistered or inactive accounts, and group
// portraits composed from cached and default tiles.

#include "FakeImService.h"
#include "FakeService.h"
#include "NetworkTestBed.h"
#include "QtPrinters.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "SolidPng.h"
#include "ThreadSpy.h"
#include "business/addressbook/AddressBookDB.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"

#include "app/UserDirectories.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 20000 * kSlowdown;
const std::string kLocations = "/v1/attachments/*";
// The wildcard covers each portrait id, so a request count on it adds up the downloads of all
// portraits in a test.
const std::string kPortraits = "/portrait/*";

// Compares red, green and blue separately and ignores alpha. The bound is inclusive: with a
// tolerance of 40, a red of 215 still matches 255 and 214 does not.
bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Joins the service singleton to one fake server shared by the suite. The service asks for
// portrait ids, deregistration and group members through callbacks that read the maps below at
// call time, so a test changes the answers just by assigning to a map, even between two calls.
class PortraitServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        im = new FakeImService;
        ASSERT_TRUE(im->start()) << im->error();
    }

    // Every test signs in (the program is signed out again when a test ends).
    void SetUp() override
    {
        ASSERT_TRUE(prepareServiceProcess(*im));
        // The address book's own synchronisation (no enterprise: emptied tables) ends
        // before the tests store rows.
        QSignalSpy synchronised(AddressBookService::instance(), &AddressBookService::addressBookUpdated);
        // The spy already exists at this point, so an update emitted while signing in is counted
        // as well.
        ASSERT_FALSE(signInToService(*im, im->account(1)).empty());
        ASSERT_TRUE(waitForSignal(synchronised, 1, kWaitMs));
        // Drops what signing in has requested, so the tests count from zero.
        im->http().clearRequests();
        dir = portraitDir();
        ASSERT_FALSE(dir.isEmpty());
        // Every attachment id names a picture route of its own.
        const std::string base = im->baseUrl();
        // A download takes two steps: the attachment id is looked up here, and the answer names
        // the picture's URL. For /v1/attachments/5001 the part after the last slash is 5001, which
        // leads to /portrait/5001. base is captured by value because the handler runs after SetUp
        // has returned.
        im->http().on("GET", kLocations, [base](const FakeRequest &request) {
            const std::string id = request.path.substr(request.path.rfind('/') + 1);
            return FakeResponse::json(200, "{\"location\":\"" + base + "/portrait/" + id + "\"}");
        });
        im->http().on("GET", kPortraits, FakeResponse::ok(solidPng(QSize(640, 480), Qt::red).toStdString(), "image/png"));
        // An account missing from portraitIds yields 0 through operator[], which stands for having
        // no portrait.
        PortraitService::instance()->setAccountSource({[this](qint64 id) { return portraitIds[id]; },
                                                       [](qint64) { return qint64(0); },
                                                       [this](qint64 id) { return deregistered.count(id) > 0; }});
        // A group that is not in the map yields an empty member list.
        PortraitService::instance()->setGroupSource(
            {[](qint64) { return 0; }, [this](qint64 id) { return members[id]; }});
    }

    QString path(const QString &name) const { return dir + QLatin1Char('/') + name; }
    QString url(const QString &name) const { return QStringLiteral("file:///") + path(name); }

    size_t locationRequests() const { return im->http().requestCount("GET", kLocations); }

    // Waits until the HTTP threads and then the service's queued work are done.
    static void settle()
    {
        // Two rounds, because handling the queued events of the first can start further HTTP work,
        // whose results are queued in turn.
        drainHttpThreads();
        QCoreApplication::processEvents();
        drainHttpThreads();
        QCoreApplication::processEvents();
    }

    static FakeImService *im;
    QString dir;
    std::map<qint64, qint64> portraitIds;
    std::set<qint64> deregistered;
    std::map<qint64, QList<qint64>> members;
    PortraitService *service = PortraitService::instance();
};

FakeImService *PortraitServiceTest::im = nullptr;

// Leads account 100 through three portrait ids: 5001 fills T100, 5002 replaces it under T100_1,
// and 5003 fails and must change nothing.
TEST_F(PortraitServiceTest, ThumbnailsDownloadOnceAndRenewIntoTheOtherNameKeepingTheOldUntilDone)
{
    portraitIds = {{100, 5001}, {101, 0}};
    ThreadSpy updated(service, &PortraitService::personalPortraitUpdated);

    // The lookup doesn't wait: it returns an empty string and starts the download, and the signal
    // tells when to ask again.
    EXPECT_EQ(service->personalPortrait(100), QString());
    EXPECT_EQ(service->personalPortrait(100), QString()); // in flight: no second request
    ASSERT_TRUE(waitForSignal(updated, 1, kWaitMs));
    // Taking the entry out empties the spy, so the next wait for one signal needs a new one.
    EXPECT_EQ(updated.takeFirst().at(0).value<int64_t>(), 100);
    EXPECT_EQ(locationRequests(), 1u);
    EXPECT_EQ(im->http().requests("GET", kLocations).front().path, "/v1/attachments/5001");
    ASSERT_EQ(service->personalPortrait(100), url("T100"));
    const QImage round(path("T100"));
    ASSERT_EQ(round.size(), QSize(100, 100));
    // The corners lie outside the circle and must be transparent, while the centre keeps the
    // picture's red.
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(round.pixel(99, 99)), 0);
    EXPECT_EQ(round.pixelColor(50, 50), QColor(Qt::red));

    // The next portrait goes to T100_1; until it has arrived the old one is served.
    portraitIds[100] = 5002;
    im->http().on("GET", "/portrait/5002", FakeResponse::ok(solidPng(QSize(50, 50), Qt::blue).toStdString(), "image/png"));
    // Holding the answer back keeps the download in flight, so the checks on the old portrait
    // can't race with its replacement.
    im->http().holdAnswers("GET", "/portrait/5002");
    service->refreshPersonalPortrait(100);
    // The count includes the download of 5001, hence 2 and not 1.
    ASSERT_TRUE(waitUntil([&] { return im->http().requestCount("GET", kPortraits) == 2; }, kWaitMs));
    EXPECT_EQ(service->personalPortrait(100), url("T100"));
    EXPECT_TRUE(QFile::exists(path("T100")));
    im->http().releaseHeld();
    ASSERT_TRUE(waitForSignal(updated, 1, kWaitMs));
    // The signal comes after the switch: the new name is served and the old file is gone. The 50 x
    // 50 picture isn't enlarged, so its centre is at 25, 25.
    EXPECT_EQ(service->personalPortrait(100), url("T100_1"));
    EXPECT_FALSE(QFile::exists(path("T100")));
    EXPECT_EQ(QImage(path("T100_1")).pixelColor(25, 25), QColor(Qt::blue));

    // A failed download keeps the portrait.
    updated.clear();
    portraitIds[100] = 5003;
    im->http().on("GET", "/portrait/5003", FakeResponse::empty(404));
    service->refreshPersonalPortrait(100);
    ASSERT_TRUE(waitUntil([&] { return im->http().requestCount("GET", kPortraits) == 3; }, kWaitMs));
    // The download's file stands from the request on until the failed answer removes it.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(path("T100")); }, kWaitMs));
    // A count of zero proves something only once all pending work has run; a late signal would
    // otherwise be missed.
    settle();
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(service->personalPortrait(100), url("T100_1"));

    // No portrait id, no request.
    const size_t before = locationRequests();
    EXPECT_EQ(service->personalPortrait(101), QString());
    service->refreshPersonalPortrait(101);
    settle();
    EXPECT_EQ(locationRequests(), before);
}

TEST_F(PortraitServiceTest, ManyLookupsOfAMissingLogoSendOneRequest)
{
    im->http().on("GET", "/logo/7", FakeResponse::ok(solidPng(QSize(120, 80), Qt::green).toStdString(), "image/png"));
    ThreadSpy updated(service, &PortraitService::enterpriseIconUpdated);
    const QString logo = QString::fromStdString(im->baseUrl() + "/logo/7");
    // The calls follow each other without waiting, so those after the first must not start a
    // download of their own.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(service->enterpriseIcon(7, logo), QString());
    EXPECT_EQ(service->enterpriseIcon(7, QString()), QString());
    ASSERT_TRUE(waitForSignal(updated, 1, kWaitMs));
    settle();
    // Checked after settle(), so a second request or signal would have shown up by now.
    EXPECT_EQ(im->http().requestCount("GET", "/logo/7"), 1u);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(service->enterpriseIcon(7, logo), url("E7"));
    EXPECT_EQ(QImage(path("E7")).size(), QSize(100, 100));
}

TEST_F(PortraitServiceTest, DeregisteredAndInactiveAccountsGetNoPortraitEvenWithAFile)
{
    // A staff row marked inactive for 103; 104 is active.
    AddressBookDB db;
    ASSERT_TRUE(db.createTables(im->account(1).id));
    EnterpriseInfo info;
    info.enterpriseId = 61;
    info.enterprise.set_enterprise_id(61);
    info.fullData.set_enterprise_id(61);
    info.fullData.set_version(1);
    for (const auto &[account, active] : {std::pair<qint64, int>{103, 0}, {104, 1}}) {
        proto::Staff *staff = info.fullData.add_staffs();
        staff->set_staff_id(account);
        staff->set_enterprise_id(61);
        staff->set_account_id(account);
        staff->set_active_status(uint32_t(active));
    }
    ASSERT_TRUE(db.storeFullEnterpriseData(info));

    // 102 is excluded by the account source, 103 by its stored staff row, so both ways are
    // covered.
    deregistered = {102};
    // All three accounts get a file, so an empty result can't come from a missing thumbnail.
    for (const char *name : {"T102", "T103", "T104"}) {
        QFile file(path(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(solidPng(QSize(10, 10), Qt::gray));
    }
    EXPECT_EQ(service->personalPortrait(102), QString());
    EXPECT_EQ(service->personalPortrait(103), QString());
    // The counterpart: 104 has no entry in portraitIds, yet its existing file is served because
    // the account is active.
    EXPECT_EQ(service->personalPortrait(104), url("T104"));
}

// Group portraits: the 168 x 168 canvas is light gray, tiles of 75 x 75 at the layout's
// corners; members with a cached thumbnail are preferred.
TEST_F(PortraitServiceTest, GroupPortraitsPutCachedAndDefaultTilesInPlace)
{
    // Reference pictures, scaled to the tile and canvas sizes so that pixels can be compared at
    // equal positions.
    const QImage defaultTile = QImage(QStringLiteral(":/defaultport.png")).scaled(75, 75);
    const QImage defaultGroup = QImage(QStringLiteral(":/defaultGrpPort.png")).scaled(168, 168);
    ASSERT_FALSE(defaultTile.isNull());
    ASSERT_FALSE(defaultGroup.isNull());
    // Members 306 and 307 have thumbnails: blue and green.
    for (const auto &[member, colour] : {std::pair<qint64, QColor>{306, Qt::blue}, {307, Qt::green}}) {
        QFile file(path(QStringLiteral("T%1").arg(member)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(solidPng(QSize(100, 100), colour));
    }
    // Gives each member a portrait id of its own, for example 9304 for 304, so a request path
    // identifies the member.
    for (qint64 member = 201; member <= 307; ++member)
        portraitIds[member] = 9000 + member;
    members = {{1, {}}, {2, {201, 202}}, {7, {301, 302, 303, 304, 305, 306, 307}}};

    struct Tile {
        QPoint corner;
        QColor colour; // invalid: the default portrait
    };
    // One group with the tiles expected on its canvas and the members whose portraits must be
    // requested.
    struct Case {
        qint64 group;
        std::vector<Tile> tiles;
        std::vector<qint64> requested;
    };
    // Tiles start at 6 and 87: 6 + 75 = 81 leaves a gap of 6, and 87 + 75 = 162 leaves a margin of
    // 6. Two tiles sit at height 46, half of 168 - 75 rounded down. Of the seven members in group
    // 7 only four are shown: 306 and 307 with their thumbnails in the lower row, and 304 and 305
    // with default tiles, which are therefore the ones requested.
    const Case cases[] = {
        {1, {}, {}},
        {2, {{{6, 46}, {}}, {{87, 46}, {}}}, {201, 202}},
        {7, {{{6, 6}, {}}, {{87, 6}, {}}, {{6, 87}, Qt::blue}, {{87, 87}, Qt::green}}, {304, 305}},
    };
    ThreadSpy composed(service, &PortraitService::groupPortraitUpdated);
    for (const Case &c : cases) {
        const size_t before = locationRequests();
        service->onGroupMemberUpdated(c.group);
        // There is no wait before this check: the portrait is composed within the call, with
        // default tiles for members whose download is still to come. It also fails if the previous
        // case emitted a late extra signal.
        ASSERT_EQ(composed.count(), 1);
        EXPECT_EQ(composed.takeFirst().at(0).value<int64_t>(), c.group);
        // The format is named because the file has no extension. JPEG is lossy, so colours are
        // compared with a tolerance.
        const QImage canvas(path(QStringLiteral("T%1").arg(c.group)), "JPG");
        ASSERT_EQ(canvas.size(), QSize(168, 168)) << c.group;
        // Without members the default group picture fills the whole canvas, sampled at three
        // points.
        if (c.tiles.empty()) {
            for (const QPoint at : {QPoint(84, 84), QPoint(20, 20), QPoint(150, 120)})
                EXPECT_TRUE(near(canvas.pixelColor(at), defaultGroup.pixelColor(at), 40)) << at.x();
        } else {
            // 2, 2 lies in the margin outside the tiles, where the background shows.
            EXPECT_TRUE(near(canvas.pixelColor(2, 2), QColor(Qt::lightGray), 12)) << c.group;
        }
        for (const Tile &tile : c.tiles) {
            for (const QPoint inside : {QPoint(37, 37), QPoint(10, 60)}) {
                // A default tile isn't a single colour, so the expected value is read at the same
                // offset in the reference.
                const QColor expected = tile.colour.isValid() ? tile.colour : defaultTile.pixelColor(inside);
                EXPECT_TRUE(near(canvas.pixelColor(tile.corner + inside), expected, 40))
                    << c.group << " tile at " << tile.corner.x() << "," << tile.corner.y();
            }
        }
        ASSERT_TRUE(waitUntil([&] { return locationRequests() == before + c.requested.size(); }, kWaitMs));
        settle();
        std::vector<std::string> paths;
        // The recorded requests include those of earlier cases; the cases' members don't overlap,
        // so a match belongs to this one.
        for (const FakeRequest &request : im->http().requests("GET", kLocations))
            paths.push_back(request.path);
        for (const qint64 member : c.requested)
            EXPECT_NE(std::find(paths.begin(), paths.end(), "/v1/attachments/" + std::to_string(9000 + member)),
                      paths.end())
                << member;
        // Repeated after settle(), since the wait above ends as soon as the number is reached and
        // wouldn't notice a request too many.
        EXPECT_EQ(locationRequests(), before + c.requested.size()) << c.group;
    }
}

} // namespace
} // namespace velmora::test
