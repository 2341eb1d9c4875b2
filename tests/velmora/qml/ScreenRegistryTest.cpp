// The compiled screens as a whole: the lookup of compiled units by "qrc:" URL, every
// compiled file on the list of 79 and loading, the artwork the screens name, the fakes'
// conformance with the real classes, and walks through the screens from main.qml.

#include "FakeCatalogue.h"
#include "FakeCore.h"
#include "FakeTreeModel.h"
#include "MetaConformance.h"
#include "ScreenEngine.h"
#include "ScreenPaths.h"

#include "app/AppSignals.h"
#include "app/EnvironmentModel.h"
#include "app/EnvironmentService.h"
#include "business/account/ProfileModel.h"
#include "login/QrLoginModel.h"
#include "media/EmojiModel.h"
#include "models/AddGroupModel.h"
#include "models/AddressBookDetailModel.h"
#include "models/AuthorizeManageModel.h"
#include "models/ContactDetailModel.h"
#include "models/ContactModel.h"
#include "models/DesktopFunc.h"
#include "models/DialogFunc.h"
#include "models/DialogListModel.h"
#include "models/DialogModel.h"
#include "models/ForwardModel.h"
#include "models/GroupAtModel.h"
#include "models/GroupDetailModel.h"
#include "models/GroupModel.h"
#include "models/GroupSearchingModel.h"
#include "models/MediaModel.h"
#include "models/MessagePromptModel.h"
#include "models/NetworkModel.h"
#include "models/ProductFunc.h"
#include "models/ScreenShotModel.h"
#include "models/SelectModel.h"
#include "models/SendFilesModel.h"
#include "models/SettingModel.h"
#include "models/StaffSearchingModel.h"
#include "models/UpdateModel.h"
#include "models/WorkBenchModel.h"

#include <QAbstractItemModelTester>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <private/qqmlmetatype_p.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace velmora::test;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

// Asks Qt's private type registry whether a compiled unit answers for the URL. Nothing is loaded
// or instantiated, so a true result does not yet say that the file works.
bool hasCompiledUnit(const QUrl &url)
{
    QQmlMetaType::CachedUnitLookupError error = QQmlMetaType::CachedUnitLookupError::NoError;
    return QQmlMetaType::findCachedCompilationUnit(url, &error) != nullptr;
}

// The QML and script files in the resources, less Qt's own.
QStringList resourceScreens()
{
    QStringList found;
    QDirIterator it(QStringLiteral(":/"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Drops the leading colon of the resource path, so ":/main.qml" becomes "/main.qml". That
        // is the form the list of compiled files uses, and it becomes a URL by putting "qrc:" in
        // front.
        const QString path = it.next().mid(1);
        // Qt's own modules keep QML files under this prefix, and they are not on the program's
        // list.
        if (path.startsWith(QLatin1String("/qt-project.org")))
            continue;
        if (path.endsWith(QLatin1String(".qml")) || path.endsWith(QLatin1String(".js")))
            found << path;
    }
    return found;
}

// The first descendant made from the QML file of that type name.
QObject *childOfType(QObject *root, const char *type)
{
    // Qt names the class of a QML file's type after the file, followed by this marker and a number
    // that can differ between runs. Including the marker keeps "CloseButton" from matching a
    // longer type name that begins the same way.
    const QByteArray prefix = QByteArray(type) + "_QMLTYPE_";
    // The search is recursive and follows QObject ownership, not the visual item tree.
    for (QObject *child : root->findChildren<QObject *>()) {
        if (QByteArray(child->metaObject()->className()).startsWith(prefix))
            return child;
    }
    return nullptr;
}

} // namespace

TEST(CompiledScreens, LookupFollowsTheResourcePath)
{
    // The accepted spellings all reduce to the same resource path: a "..", a ".", doubled slashes
    // and a missing first slash are cleaned up. Letter case in the path counts, other schemes are
    // refused even for a path that exists, and an empty path finds nothing.
    const struct {
        const char *url;
        bool found;
    } cases[] = {
        {"qrc:/main.qml", true},
        {"qrc:/parts/../main.qml", true},
        {"qrc:///main.qml", true},
        {"qrc:main.qml", true},
        {"qrc:/parts//SwitchButton.qml", true},
        {"qrc:/js/constants.js", true},
        {"qrc:/library/./Window.qml", true},
        {"file:///main.qml", false},
        {"qrc:/Main.qml", false},
        {"qrc:/absent.qml", false},
        {"qrc:", false},
        {"http://localhost/main.qml", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hasCompiledUnit(QUrl(QString::fromLatin1(c.url))), c.found) << c.url;
}

// QUrl keeps schemes in lower case, so an upper-case "QRC:" never reaches the hook as such.
TEST(CompiledScreens, UpperCaseSchemeIsNormalisedBeforeTheLookup)
{
    const QUrl url(QStringLiteral("QRC:/main.qml"));
    EXPECT_EQ(url.scheme(), QStringLiteral("qrc"));
    EXPECT_TRUE(hasCompiledUnit(url));
}

// Goes from the resources to the list: a file that was added without being listed fails here. A
// listed file that is gone from the resources would not be noticed by this loop.
TEST(CompiledScreens, EveryCompiledFileIsListedAndLoads)
{
    ScreenEngine screens;
    const QStringList present = resourceScreens();
    // Without files the loop below would pass without checking anything.
    ASSERT_FALSE(present.isEmpty());
    for (const QString &path : present) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(ScreenPaths::compiled().contains(path));
        const QUrl url(QStringLiteral("qrc:") + path);
        EXPECT_TRUE(hasCompiledUnit(url));
        QFile placeholder(QStringLiteral(":") + path);
        EXPECT_TRUE(placeholder.exists());
        // A script is no component and cannot be loaded by itself; the object built after the loop
        // covers the import of one instead.
        if (!path.endsWith(QLatin1String(".qml")))
            continue;
        QQmlComponent component(&screens.engine(), url);
        // Ready means that the file with its imports and types resolved. No object is created, so
        // bindings do not run here.
        EXPECT_EQ(component.status(), QQmlComponent::Ready) << component.errorString().toStdString();
    }
    // Reads a value out of the compiled script through a small QML object, which shows that the
    // unit not only exists but also evaluates to the expected constants.
    QQmlComponent script(&screens.engine());
    script.setData("import QtQml 2.2\nimport \"qrc:/js/constants.js\" as C\n"
                   "QtObject { property string colour: C.colors.mainColor0 }",
                   QUrl(QStringLiteral("qrc:/script-check.qml")));
    // create() hands the object to the caller, who has to delete it.
    std::unique_ptr<QObject> object(script.create());
    ASSERT_TRUE(object) << script.errorString().toStdString();
    EXPECT_EQ(object->property("colour").toString(), QStringLiteral("#FA8C16"));
    EXPECT_THAT(screens.gate().check(), IsEmpty());
}

// Every "qrc:/" picture, sound or icon that a screen names, or that the program hands to the
// screens (portraits of groups and notices, tones), is in the resources.
TEST(CompiledScreens, NamedArtworkExists)
{
    // The first capture is the path without its scheme, so "qrc:/defaultport.png" is looked up as
    // ":/defaultport.png". A name that is put together at run time, with a "%1" in it, does not
    // match and is not checked.
    static const QRegularExpression named(
        QStringLiteral("qrc:(/[A-Za-z0-9_./-]+\\.(png|svg|ico|gif|jpg|ogg))"));
    // Starts one folder above the QML sources, so the C++ sources that hand pictures to the
    // screens are searched as well.
    QDirIterator it(QStringLiteral(VM_QML_SOURCE_DIR "/.."),
                    {QStringLiteral("*.qml"), QStringLiteral("*.js"), QStringLiteral("*.cpp")},
                    QDir::Files, QDirIterator::Subdirectories);
    int checked = 0;
    while (it.hasNext()) {
        QFile source(it.next());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(source.readAll());
        // The counter advances per match, so a picture that is named in several places counts
        // several times.
        for (auto match = named.globalMatch(text); match.hasNext(); ++checked) {
            const QString path = match.next().captured(1);
            EXPECT_TRUE(QFile::exists(QStringLiteral(":") + path)) << path.toStdString() << " in "
                                                                  << source.fileName().toStdString();
        }
    }
    // Guards the scan itself: a wrong folder or a broken pattern would find nothing and pass.
    EXPECT_GT(checked, 10);
    // Checked by name, whether or not the scan came across them.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/appicon/velmora.ico")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/defaultGrpPort.png")));
}

// Portraits are round pictures (screens show them unclipped): clear in the corners, solid
// in the middle.
TEST(CompiledScreens, PortraitArtworkIsRound)
{
    for (const char *path : {":/defaultport.png", ":/normalgroup.png", ":/enterprisegroup.png"}) {
        const QImage image(QString::fromLatin1(path));
        ASSERT_FALSE(image.isNull()) << path;
        // The width serves for both axes, so the pictures are taken to be square. One of 40 by 40
        // would be read at 1 and 38 in the corners, one pixel in from the edge, and at (20, 10)
        // for the solid part.
        const int last = image.width() - 1;
        for (const QPoint corner : {QPoint(1, 1), QPoint(last - 1, 1), QPoint(1, last - 1), QPoint(last - 1, last - 1)})
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << path;
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 4).alpha(), 255) << path;
    }
}

// Each of the published fakes has the members of the real class it stands for, alike.
TEST(CompiledScreens, FakesConformToTheRealClasses)
{
    // Keyed by the class name a fake carries. The static meta-objects are enough for the
    // comparison, so no real model has to be constructed. A new fake needs an entry here and a
    // higher count below.
    const QHash<QByteArray, const QMetaObject *> real{
        {"EnvironmentModel", &velmora::EnvironmentModel::staticMetaObject},
        {"ContactModel", &velmora::ContactModel::staticMetaObject},
        {"AddGroupModel", &velmora::AddGroupModel::staticMetaObject},
        {"SelectModel", &velmora::SelectModel::staticMetaObject},
        {"ForwardModel", &velmora::ForwardModel::staticMetaObject},
        {"AppSignals", &velmora::AppSignals::staticMetaObject},
        {"DesktopFunc", &velmora::DesktopFunc::staticMetaObject},
        {"DialogFunc", &velmora::DialogFunc::staticMetaObject},
        {"DialogListModel", &velmora::DialogListModel::staticMetaObject},
        {"ScreenShotModel", &velmora::ScreenShotModel::staticMetaObject},
        {"SendFilesModel", &velmora::SendFilesModel::staticMetaObject},
        {"DialogModel", &velmora::DialogModel::staticMetaObject},
        {"MediaModel", &velmora::MediaModel::staticMetaObject},
        {"EmojiModel", &velmora::EmojiModel::staticMetaObject},
        {"GroupAtModel", &velmora::GroupAtModel::staticMetaObject},
        {"GroupDetailModel", &velmora::GroupDetailModel::staticMetaObject},
        {"GroupModel", &velmora::GroupModel::staticMetaObject},
        {"MessagePromptModel", &velmora::MessagePromptModel::staticMetaObject},
        {"NetworkModel", &velmora::NetworkModel::staticMetaObject},
        {"ProfileModel", &velmora::ProfileModel::staticMetaObject},
        {"QrLoginModel", &velmora::QrLoginModel::staticMetaObject},
        {"SettingModel", &velmora::SettingModel::staticMetaObject},
        {"UpdateModel", &velmora::UpdateModel::staticMetaObject},
        {"StaffSearchingModel", &velmora::StaffSearchingModel::staticMetaObject},
        {"GroupSearchingModel", &velmora::GroupSearchingModel::staticMetaObject},
        {"AddressBookDetailModel", &velmora::AddressBookDetailModel::staticMetaObject},
        {"ContactDetailModel", &velmora::ContactDetailModel::staticMetaObject},
        {"ProductFunc", &velmora::ProductFunc::staticMetaObject},
        {"WorkBenchModel", &velmora::WorkBenchModel::staticMetaObject},
        {"AuthorizeManageModel", &velmora::AuthorizeManageModel::staticMetaObject},
    };
    // One fake per context property of the program.
    ASSERT_EQ(FakeCatalogue::contextFakes().size(), 30u);
    // Collects the differences of all the fakes first, so that one run reports the complete list.
    QStringList found;
    for (const FakeClass &cls : FakeCatalogue::contextFakes()) {
        // A name that is not in the table gives null, which stops the test before the comparison
        // would dereference it.
        const QMetaObject *meta = real.value(cls.className);
        ASSERT_NE(meta, nullptr) << cls.className << " has no real class to compare with";
        for (const QString &difference : MetaConformance::differences(*FakeCore::metaObjectOf(cls), *meta))
            found << QString::fromLatin1(cls.className) + QStringLiteral(": ") + difference;
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// Tests the comparison itself with a fake that is wrong on purpose; without this, a checker that
// found nothing would let the conformance test pass.
TEST(CompiledScreens, ConformanceReportsEachDifference)
{
    const FakeClass drifted{"EnvironmentModel", nullptr, FakeClass::Object,
        {{"dpiScaling", "double", "dpiChanged"},           // real one is writable
         {"dpi", "int", "dpiChanged", FakeProperty::Writable},   // real one is double
         {"theme", "QString"}},                            // real one has none
        {"dpiChanged()", "dpiChanged(double)"},
        {{"simulateDpi(double)", "bool"}, {"simulateDpi(int)"}}};
    const QStringList found = MetaConformance::differences(*FakeCore::metaObjectOf(drifted),
                                                          velmora::EnvironmentModel::staticMetaObject);
    // Differences come in the order properties, signals, methods. The three properties give one
    // each, dpiChanged(double) is reported while dpiChanged() matches, and both simulateDpi
    // entries are wrong, one by its return type and one by its parameter: 3 + 1 + 2 = 6.
    ASSERT_EQ(found.size(), 6) << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(found.at(0).contains(QLatin1String("read-only")));
    EXPECT_TRUE(found.at(1).contains(QLatin1String("int dpi")));
    EXPECT_TRUE(found.at(2).startsWith(QLatin1String("missing property")));
    EXPECT_TRUE(found.at(3).contains(QLatin1String("dpiChanged(double)")));
    EXPECT_TRUE(found.at(4).contains(QLatin1String("bool simulateDpi(double)")));
    EXPECT_TRUE(found.at(5).contains(QLatin1String("simulateDpi(int)")));
}

// The fake address-book tree behaves towards a view as the real one does: placeholders under
// expandable nodes, expand and collapse announced as row changes, getters by node.
class FakeAddressBookTree : public ::testing::Test {
protected:
    // Three top rows: one without children, one with two groups, and an enterprise holding a
    // sector and a staff member. Ann is used twice, inside Sales and directly under Acme. gtest
    // builds a new fixture for each test, so expanded nodes do not carry over.
    void SetUp() override
    {
        const QVariantMap staff{{"name", "Ann"}, {"type", 0}, {"account", 42}, {"staff", 5},
                                {"sector", 3}, {"enterprise", 9}};
        // Differs from Ann in having account 0 and being marked inactive, which the getter test
        // needs to tell a zero account from a missing one.
        const QVariantMap sleeper{{"name", "Bo"}, {"type", 0}, {"account", 0}, {"staff", 6},
                                  {"sector", 3}, {"enterprise", 9}, {"active", false}};
        const QVariantMap sector{{"name", "Sales"}, {"type", 1}, {"sector", 3}, {"enterprise", 9},
                                 {"children", QVariantList{staff, sleeper}}};
        tree.setRows({
            QVariantMap{{"name", "New Friend"}, {"property", 0}},
            QVariantMap{{"name", "Group Chat"}, {"property", 1},
                        {"children", QVariantList{QVariantMap{{"name", "Team"}, {"type", 2},
                                                              {"account", 7}, {"groupType", 1}},
                                                  QVariantMap{{"name", "Lunch"}, {"type", 2},
                                                              {"account", 8}}}}},
            QVariantMap{{"name", "Acme"}, {"property", 3}, {"enterprise", 9}, {"sector", 1},
                        {"children", QVariantList{sector, staff}}},
        });
    }

    // Calls a model method by name, as QML would, because the fake's methods exist only in its
    // meta-object. The method must take exactly one QModelIndex. The result is a variant of the
    // declared return type, or an invalid one for a void method.
    QVariant call(const char *method, const QModelIndex &index)
    {
        QVariant result;
        const QMetaObject *meta = tree.metaObject();
        const QByteArray signature = QByteArray(method) + "(QModelIndex)";
        const QMetaMethod invokable = meta->method(meta->indexOfMethod(signature.constData()));
        // The return type is known only at run time, and invoke() compares its name, so it is
        // taken from the method instead of being written here.
        const int type = QMetaType::type(invokable.typeName());
        if (type == QMetaType::Void) {
            EXPECT_TRUE(invokable.invoke(&tree, Q_ARG(QModelIndex, index)));
            return {};
        }
        // Makes a default value of the return type and lets the call write straight into the
        // variant's storage.
        result = QVariant(type, nullptr);
        EXPECT_TRUE(invokable.invoke(&tree, QGenericReturnArgument(invokable.typeName(), result.data()),
                                     Q_ARG(QModelIndex, index)));
        return result;
    }

    // Reads the names of the direct children through the first user role, which the placeholder
    // test below shows to be nodeName.
    QStringList names(const QModelIndex &parent)
    {
        QStringList out;
        for (int row = 0; row < tree.rowCount(parent); ++row)
            out << tree.index(row, 0, parent).data(Qt::UserRole + 1).toString();
        return out;
    }

    // Must stay ahead of the tester, which keeps a pointer to it: members are built in this order
    // and destroyed in reverse.
    FakeTreeModel tree{*FakeCatalogue::find("ContactModel")};
    // Attached while the tree is still empty, so filling it in SetUp is watched too. In this mode
    // a broken model rule ends the program at once instead of failing one check.
    QAbstractItemModelTester tester{&tree, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(FakeAddressBookTree, ExpandableNodesHoldOnePlaceholder)
{
    EXPECT_EQ(names({}), (QStringList{"New Friend", "Group Chat", "Acme"}));
    // A row without children gets no placeholder, so a view shows no expander for it.
    EXPECT_EQ(tree.rowCount(tree.index(0, 0)), 0);
    EXPECT_EQ(names(tree.index(1, 0)), QStringList{"defalut"});
    const QModelIndex placeholder = tree.index(0, 0, tree.index(1, 0));
    // The parts are joined by hyphens and may be negative themselves: -1, 0, 0, 0, -1 and -1. The
    // staff id in the getter test shows the order of the first five: account, staff, sector,
    // enterprise, type.
    EXPECT_EQ(call("getUUId", placeholder).toString(), "-1-0-0-0--1--1");
    EXPECT_EQ(tree.roleNames().value(Qt::UserRole + 1), "nodeName");
}

TEST_F(FakeAddressBookTree, ExpandReplacesThePlaceholderAndCollapsePutsItBack)
{
    // The plain index stays usable throughout, since expanding and collapsing change the rows
    // below this node and none beside it.
    const QModelIndex groups = tree.index(1, 0);
    QSignalSpy removed(&tree, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&tree, &QAbstractItemModel::rowsInserted);
    call("expand", groups);
    ASSERT_EQ(removed.size(), 1);
    // The arguments are parent, first row and last row: the single placeholder at row 0 goes, then
    // the two groups arrive as rows 0 to 1.
    EXPECT_EQ(removed.at(0), (QVariantList{QVariant::fromValue(QModelIndex(groups)), 0, 0}));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.at(0), (QVariantList{QVariant::fromValue(QModelIndex(groups)), 0, 1}));
    EXPECT_EQ(names(groups), (QStringList{"Team", "Lunch"}));
    EXPECT_TRUE(call("isExpand", groups).toBool());

    call("collapsed", groups);
    // Leaves out the parent and compares the rows alone. The second entry of each spy belongs to
    // the collapse, which undoes the expansion: rows 0 to 1 go and one placeholder comes at row 0.
    EXPECT_EQ(removed.at(1).mid(1), (QVariantList{0, 1}));
    EXPECT_EQ(inserted.at(1).mid(1), (QVariantList{0, 0}));
    EXPECT_EQ(names(groups), QStringList{"defalut"});
    EXPECT_FALSE(call("isExpand", groups).toBool());

    // Collapsing a node without children still gives it its placeholder.
    call("collapsed", tree.index(0, 0));
    EXPECT_EQ(names(tree.index(0, 0)), QStringList{"defalut"});
}

TEST_F(FakeAddressBookTree, GettersAnswerByNode)
{
    const QModelIndex enterprise = tree.index(2, 0);
    // Needed before the child indexes are taken; until then row 0 below the enterprise is the
    // placeholder and row 1 does not exist.
    call("expand", enterprise);
    const QModelIndex sector = tree.index(0, 0, enterprise);
    const QModelIndex staff = tree.index(1, 0, enterprise);
    EXPECT_TRUE(call("checkExpand", sector).toBool()); // its placeholder counts
    EXPECT_FALSE(call("checkExpand", staff).toBool());
    EXPECT_TRUE(call("checkExpand", enterprise).toBool());
    EXPECT_FALSE(call("checkExpand", tree.index(0, 0)).toBool()); // new friends
    // A node that has no account of its own answers -1, both for a sector and for the group
    // heading.
    EXPECT_EQ(call("getAccountId", sector).toLongLong(), -1);
    EXPECT_EQ(call("getAccountId", tree.index(1, 0)).toLongLong(), -1);
    // Ann's values from SetUp, in order: account 42, staff 5, sector 3, enterprise 9 and type 0,
    // followed by a last part of 4.
    EXPECT_EQ(call("getUUId", staff).toString(), "42-5-3-9-0-4");
    EXPECT_EQ(call("getDialogType", staff).toInt(), 1);
    EXPECT_EQ(call("getDialogType", sector).toInt(), -1);

    // The sector's own children appear only now; Bo is its second row.
    call("expand", sector);
    const QModelIndex sleeper = tree.index(1, 0, sector);
    // An account stored as 0 is given back as 0 and not turned into the -1 of nodes without one.
    EXPECT_EQ(call("getAccountId", sleeper).toLongLong(), 0);
    EXPECT_FALSE(call("accountActive", sleeper).toBool());
    // The sector's row has no "active" entry, and a missing entry counts as active.
    EXPECT_TRUE(call("accountActive", sector).toBool());

    // An invalid index gets the real model's values.
    EXPECT_EQ(call("getType", {}).toInt(), -1);
    // Unlike a valid node without an account, an invalid index gives 0 here, although its type and
    // dialog type are -1.
    EXPECT_EQ(call("getAccountId", {}).toLongLong(), 0);
    EXPECT_EQ(call("getUUId", {}).toString(), QString());
    EXPECT_EQ(call("getDialogType", {}).toInt(), -1);
    // The address book answers that nothing may be picked; a result the test set wins.
    EXPECT_TRUE(call("isUnSelectable", staff).toBool());
    // Overrides what the row says: Ann's type is 0, yet the call now answers 3.
    tree.setResult("getType", 3);
    EXPECT_EQ(call("getType", staff).toInt(), 3);
}

// Walks from main.qml: each step acts, then the secondary windows and the entries of
// dynamicComponents are as listed and no QML warning was written.
struct WalkStep {
    // Shown in the trace of a failed check, to tell which step it belongs to.
    const char *name;
    std::function<void(ScreenEngine &)> act;
    // Names of the secondary windows expected after the step. The list must be complete, but its
    // order does not matter.
    QStringList windows;
    // Also a complete list. A component can be held while its window is not open, so this list may
    // be longer than the one above.
    QStringList components;
};

// One engine serves all the steps, so each starts from what the previous one left and their order
// is part of the test.
void walk(const std::vector<WalkStep> &steps)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    for (const WalkStep &step : steps) {
        SCOPED_TRACE(step.name);
        step.act(screens);
        // Lets work queued by the action finish, so that the lists are compared in their final
        // state.
        ScreenEngine::settle();
        EXPECT_THAT(screens.openWindows(), UnorderedElementsAreArray(step.windows));
        EXPECT_THAT(screens.heldComponents(), UnorderedElementsAreArray(step.components));
        // Checked within the loop, so a warning is reported under the step that caused it.
        EXPECT_THAT(screens.gate().check(), IsEmpty());
    }
}

// Wraps a script as a step. The text is captured by value because it runs later, when the caller's
// string is gone.
std::function<void(ScreenEngine &)> script(const QString &js)
{
    return [js](ScreenEngine &screens) { screens.evaluate(js); };
}

// Wraps a change of the fake login model's state as a step; the screens react to the property as
// they would to a real login.
std::function<void(ScreenEngine &)> loginState(int state)
{
    return [state](ScreenEngine &screens) { screens.fakes().set(QStringLiteral("qrLoginModel"),
                                                                QStringLiteral("state"), state); };
}

// The first argument is the window's name. The second goes in without quotes as a script
// expression, so it can be null or refer to an existing window as the parent.
const QString kSecondary = QStringLiteral(
    "appUi.createWindow('%1', 'file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/SecondaryWindow.qml', %2)");

// State 5 replaces the login window's component by the main window's, and state 0 swaps them back.
// After login no secondary window is open any more, but the components "first" and "second" are
// still held, and they stay held through the logout.
TEST(ScreenWalk, LoginHandsOverToTheMainWindowAndLogoutBack)
{
    const QStringList login{QStringLiteral("loginWindow")};
    const QStringList main{QStringLiteral("mainWindow")};
    const QStringList loginWithChild{QStringLiteral("loginWindow"), QStringLiteral("first")};
    walk({
        {"start", [](ScreenEngine &) {}, {}, login},
        {"a secondary window", script(kSecondary.arg(QStringLiteral("first"), QStringLiteral("null"))),
         {QStringLiteral("first")}, loginWithChild},
        {"a window inside it",
         script(kSecondary.arg(QStringLiteral("second"), QStringLiteral("appUi.dynamicWindows.first"))),
         {QStringLiteral("first"), QStringLiteral("second")},
         loginWithChild + QStringList{QStringLiteral("second")}},
        {"logged in", loginState(5), {}, main + QStringList{QStringLiteral("first"), QStringLiteral("second")}},
        {"logged out", loginState(0), {}, login + QStringList{QStringLiteral("first"), QStringLiteral("second")}},
    });
}

TEST(ScreenWalk, ClosingTheLoginWindowQuits)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    // Qt.quit() in QML only emits this signal on the engine, so the spy can count it without the
    // test program ending.
    QSignalSpy quit(&screens.engine(), &QQmlEngine::quit);
    QObject *login = screens.dynamicComponent(QStringLiteral("loginWindow"));
    ASSERT_NE(login, nullptr);
    QObject *close = childOfType(login, "CloseButton");
    ASSERT_NE(close, nullptr);
    // Runs the button's own handler by name, without a mouse event. Should the call find no such
    // method, the quit count below stays 0 and fails.
    QMetaObject::invokeMethod(close, "act");
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(login->property("visible").toBool());
    EXPECT_THAT(screens.gate().check(), IsEmpty());
}

// The DPI test window drives the program's own environment model: 150 % simulates 144 DPI.
TEST(ScreenWalk, DpiTestWindowSimulatesTheChosenDpi)
{
    // Service and model are declared before the engine and so outlive it; a context property does
    // not take ownership of the object.
    velmora::EnvironmentService service(nullptr);
    velmora::EnvironmentModel environment(&service, nullptr);
    ScreenEngine screens;
    // Replaces the fake, and has to come before main.qml is loaded so that the screens bind to the
    // real model from the start.
    screens.engine().rootContext()->setContextProperty(QStringLiteral("environmentModel"), &environment);
    ASSERT_NE(screens.loadMain(), nullptr);
    screens.evaluate(QStringLiteral("appUi.createWindow('highDpiTestWindow', 'HighDpiTestWindow.qml', null, {})"));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("highDpiTestWindow")));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(screens.evaluate(QStringLiteral("dpiBox.displayText"), window).toString(), QStringLiteral("100%"));
    // Only selects the entry, index 2 being 150 %; the DPI is applied by the click on the button.
    screens.evaluate(QStringLiteral("dpiBox.currentIndex = 2"), window);
    QQuickItem *button = ScreenEngine::findItem(window->contentItem(), QStringLiteral("setButton"));
    ASSERT_NE(button, nullptr);
    // A window that is not yet on screen may not handle mouse events, so the click waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The click position is in window coordinates, so the middle of the button is mapped from the
    // button's own coordinates to the scene.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    // 100 % corresponds to 96 DPI, so 150 % gives 96 x 1.5 = 144 and a scaling of 144 / 96 = 1.5.
    EXPECT_DOUBLE_EQ(environment.dpi(), 144.0);
    EXPECT_DOUBLE_EQ(environment.dpiScaling(), 1.5);
    ScreenEngine::settle();
    // Applying the choice also closes the test window.
    EXPECT_THAT(screens.openWindows(), IsEmpty());
    EXPECT_THAT(screens.gate().check(), IsEmpty());
}
