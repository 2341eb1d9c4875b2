/*
 * Holds the tables that describe each fake context object: its properties, signals, invokables,
 * roles and enums. Small helpers supply the computed reads and answers, and buildCatalogue() puts
 * them into the rows as function objects. The vector is built on the first call of contextFakes()
 * and stays unchanged afterwards; find() searches the same vector by class name. Computed entries
 * get the stored values through a StoredOf callback, so they depend on what was written and not on
 * what another property reads as.
 */
#include "FakeCatalogue.h"

#include <QQuickTextDocument>
#include <QTextDocument>

namespace velmora::test {

namespace {

using P = FakeProperty;
// Short names that keep a table row on one line. A row that gives no flags is ReadOnly, so leaving
// W out is what makes a property unwritable from QML.
constexpr int W = FakeProperty::Writable;
constexpr int C = FakeProperty::Constant;
// Written from QML without a notification, as the class's setter stores.
constexpr int WS = FakeProperty::Writable | FakeProperty::SilentWrite;

// A read of the conversation model: the stored value while a conversation is open (its
// type is not -1), the type's default otherwise.
QVariant whileOpen(const QVariant &stored, const StoredOf &storedOf)
{
    // With activeType at -1, an activeName stored as "Team" reads as an empty string; with
    // activeType at 2 it reads "Team". The default takes its type from the stored value and not
    // from the table row, so an invalid stored value stays invalid when read.
    return storedOf("activeType").toInt() != -1 ? stored : QVariant(stored.userType(), nullptr);
}

// The workbench's current enterprise reads as its name in the enterprise map; the stored
// value is the id written.
QVariant enterpriseName(const QVariant &stored, const StoredOf &storedOf)
{
    // With an enterpriseInfo of {"7": "North"}, a stored "7" reads as "North". An id that the map
    // lacks gives an invalid variant, which toString() turns into an empty string, so an unknown
    // id raises no error.
    return storedOf("enterpriseInfo").toMap().value(stored.toString()).toString();
}

// The tree interface shared by the address-book model and the three selection models.
// The plain address book answers that nothing may be picked; the selection models answer
// by their own rules, which a test gives each node ("unselectable") or sets as a result.
FakeClass treeModel(const char *className, const char *contextName, bool unselectable,
                    std::vector<FakeMethod> extra = {})
{
    // Both isUnSelectable overloads share this answer, so asking by index and asking by id cannot
    // disagree. The flag is captured by value because the answer is kept in the table and called
    // long after this function has returned.
    const auto answer = [unselectable](const QVariantList &) { return QVariant(unselectable); };
    FakeClass cls{className, contextName, FakeClass::TreeModel};
    cls.properties = {{"addressname", "QString", "addressnameChange", W}};
    cls.signalList = {"addressnameChange()"};
    cls.methods = {
        {"model()", "QAbstractItemModel*"},
        {"expand(QModelIndex)"},
        {"collapsed(QModelIndex)"},
        {"getUUId(QModelIndex)", "QString"},
        {"getType(QModelIndex)", "int"},
        {"getProperty(QModelIndex)", "int"},
        {"getGroupType(QModelIndex)", "int"},
        {"getName(QModelIndex)", "QString"},
        {"getProtimg(QModelIndex)", "QString"},
        {"getEnterpriseId(QModelIndex)", "qint64"},
        {"getStaffId(QModelIndex)", "qint64"},
        {"getAccountId(QModelIndex)", "qint64"},
        {"getCount(QModelIndex)", "int"},
        {"getSectorId(QModelIndex)", "qint64"},
        {"setEnterInterface(bool)"},
        {"isEnterUpdate()", "bool"},
        {"getDialogType(QModelIndex)", "int"},
        {"checkExpand(QModelIndex)", "bool"},
        {"accountActive(QModelIndex)", "bool"},
        {"isUnSelectable(QModelIndex)", "bool", answer},
        {"isUnSelectable(int64_t)", "bool", answer},
        {"isExpand(QModelIndex)", "bool"},
    };
    // The extra invokables go after the shared ones, and an empty list adds nothing. A member put
    // into the shared list above reaches all four tree models.
    cls.methods.insert(cls.methods.end(), extra.begin(), extra.end());
    cls.roles = {"nodeName"};
    return cls;
}

// An answer that tests the first argument against a dialog type.
std::function<QVariant(const QVariantList &)> dialogTypeIs(int type)
{
    // The type is captured by value, as the function outlives this call. dialogTypeIs(2) answers
    // true for 2 and false for 1. A missing or non-numeric argument converts to 0 and therefore
    // matches type 0.
    return [type](const QVariantList &args) { return QVariant(args.value(0).toInt() == type); };
}

// Where a rich field's first count characters end, every position one character: the
// screens' tests cut plain letters; the real count is the desktop functions' own test's.
QVariant positionsEnd(const QVariantList &args)
{
    // The argument arrives as a plain QObject pointer in the variant; a null pointer or an object
    // of another class makes the cast give null, and the answer is then 0.
    const auto *doc = qobject_cast<QQuickTextDocument *>(args.value(0).value<QObject *>());
    if (doc == nullptr || doc->textDocument() == nullptr)
        return 0;
    // characterCount() includes the closing paragraph separator, hence the minus one. For "hello"
    // it is 6, so the end is capped at 5: asking for 3 characters gives 3, asking for 9 gives 5.
    // Only the upper end is limited; a negative count comes back unchanged.
    return qMin(args.value(1).toInt(), doc->textDocument()->characterCount() - 1);
}

// Rows are filled by position, in the order of the members in FakeClass, FakeProperty and
// FakeMethod. A member skipped in the middle needs an empty {} in its place, while those left out
// at the end take their defaults. Inserting a field in the middle of one of those structs would
// shift the rows here.
std::vector<FakeClass> buildCatalogue()
{
    // One signature shared by the three models that ask for a save dialog, so their handlers see
    // the same parameter names. The tables keep the bare pointer, which stays valid because it
    // points to a string literal.
    const char *saveDialog = "showSaveDialog(QUrl source,QUrl folder,QUrl target,QStringList filters)";
    std::vector<FakeClass> all;

    // dpiScaling and dpi share one notify signal, but both are silent on writing: a QML write to
    // either changes the stored value without making bindings read it again. Their initial values
    // belong together, a scaling of 1.0 with 96 dpi.
    all.push_back({"EnvironmentModel", "environmentModel", FakeClass::Object,
        {{"dpiScaling", "double", "dpiChanged", WS, 1.0},
         {"dpi", "double", "dpiChanged", WS, 96.0},
         {"logcategory", "QString", nullptr, C, QStringLiteral("publish")}},
        {"dpiChanged()"},
        {{"simulateDpi(double)"}}});

    // These four differ in their names, in the isUnSelectable answer and in tryAddGroupMember,
    // which AddGroupModel alone has. Only the address book passes true, which refuses every node.
    all.push_back(treeModel("ContactModel", "addressbookModel", true));
    all.push_back(treeModel("AddGroupModel", "AddGroupModel", false, {{"tryAddGroupMember(int,int64_t)"}}));
    all.push_back(treeModel("SelectModel", "selectModel", false));
    all.push_back(treeModel("ForwardModel", "forwardModel", false));

    // Has signals only; the empty braces hold the place of the properties, without which the
    // signal strings would land in the wrong member.
    all.push_back({"AppSignals", "appSignals", FakeClass::Object, {},
        {"instanceStarted()", "prompt(QString title,QString prompt,bool modal)"}});

    // The osType value 2 has to agree with the LINUX key in the enum at the end of this table,
    // since QML compares the two. The types OSType and Format are bare names and need their
    // entries there. The empty braces before the enums stand for the roles, which a plain object
    // does not have.
    all.push_back({"DesktopFunc", "desktopFunc", FakeClass::Object,
        {{"osType", "OSType", nullptr, C, 2},
         {"supportTransparent", "bool", "themeChanged", W, false}},
        {"themeChanged()", "openFailed(QUrl url,QWindow* window)"},
        {{"openDir(QString)"},
         {"openFileUrl(QString)"},
         {"openWebUrl(QUrl)"},
         {"showNormalCursor()"},
         {"showLinkCursor()"},
         {"showSelectCursor()"},
         {"showSplitCursor(int)"},
         {"copyText(QQuickTextDocument*,int,int)"},
         {"getClipboardText()", "QString"},
         {"charactersEnd(QQuickTextDocument*,int)", "int", positionsEnd},
         {"getClipboardImage()", "QList<QUrl>"},
         {"clipboardFormat()", "Format"},
         {"getClipboardUrls()", "QList<QUrl>"},
         {"realFile(QUrl)", "bool"},
         {"saveFileByUser(QUrl,QUrl)"},
         {"calcFontWidth(QString,int)", "int"}},
        {},
        {{"OSType", {{"UNKNOWN_OS", 0}, {"WINDOWS", 1}, {"LINUX", 2}, {"MAC_OS", 3}}},
         {"Format", {{"UNKNOWN", 0}, {"IMAGE", 1}, {"TEXT", 2}, {"FILE", 3}}}}});

    // Each predicate compares its argument with one number, so a type satisfies at most one of the
    // first four: 2 is a group and nothing else, and 3 is none of them. isCancellationUser has no
    // answer of its own and gives bool's default, false.
    all.push_back({"DialogFunc", "dialogFunc", FakeClass::Object, {}, {},
        {{"isSelf(int)", "bool", dialogTypeIs(0)},
         {"isP2P(int)", "bool", dialogTypeIs(1)},
         {"isGroup(int)", "bool", dialogTypeIs(2)},
         {"isNotification(int)", "bool", dialogTypeIs(10)},
         {"isCancellationUser(qint64)", "bool"}}});

    // A property names its notify signal without parameters, while the signal list has the full
    // signature; the part before the parenthesis must be the same in both. activeIndex starts at
    // -1, which is no valid row of a list model, because int's default 0 would point at the first
    // row.
    all.push_back({"DialogListModel", "dialogListModel", FakeClass::ListModel,
        {{"totalUnread", "int", "totalUnreadChanged"},
         {"activeIndex", "int", "activeIndexChanged", W, -1}},
        {"totalUnreadChanged(int total)", "activeIndexChanged(int index)",
         "activeDialogJumped(int type,int64_t dialogId)"},
        {{"activateDialog(int,int64_t,bool)"},
         {"activateP2PDialog(int64_t)"},
         {"activateGroupDialog(int64_t)"},
         {"markDialogTop(int,bool)"},
         {"markDialogNoDisturb(int,bool)"},
         {"clearDialog(int)"},
         {"removeDialog(int)"}},
        {"dialog"}});

    // getScreenBackground() returns nothing: QML gets the picture by reading screenBackGround when
    // backgroundReady is emitted. The table does not link the call to the signal.
    all.push_back({"ScreenShotModel", "screenShotModel", FakeClass::Object,
        {{"screenBackGround", "QString", "backgroundReady"}},
        {"backgroundReady()", saveDialog},
        {{"getScreenBackground()"},
         {"shotScreen(double,double,double,double,QImage)"},
         {"saveShotScreen(double,double,double,double,QImage)"}}});

    // chooseFiles() returns nothing either; the chosen names are read from fileNameList, whose
    // notify signal is fileListReady.
    all.push_back({"SendFilesModel", "sendFilesModel", FakeClass::Object,
        {{"fileNameList", "QVariantList", "fileListReady"}},
        {"fileListReady()"},
        {{"chooseFiles(QList<QUrl>)"},
         {"sendSelectedFiles(int)"}}});

    // activeType starts at -1, so a new fake reads as having no open conversation, and the
    // whileOpen rows give defaults until that changes. activeType has no read function, as it is
    // the value whileOpen tests. activeAvatar, activeUnreads and unreadAtCount are not guarded and
    // read as stored even with no conversation open. The guarded rows spell out ReadOnly and an
    // empty initial value just to reach the read position. takeNextUnreadAt() answers -1 because
    // the default for int would be 0.
    all.push_back({"DialogModel", "dialogModel", FakeClass::ListModel,
        {{"activeType", "int", "activeDialogChanged", P::ReadOnly, -1},
         {"activeTop", "bool", "activeDialogChanged", P::ReadOnly, {}, whileOpen},
         {"activeSilent", "bool", "activeDialogChanged", P::ReadOnly, {}, whileOpen},
         {"activeId", "qint64", "activeDialogChanged", P::ReadOnly, {}, whileOpen},
         {"activeName", "QString", "activeDialogChanged", P::ReadOnly, {}, whileOpen},
         {"activeAvatar", "QString", "activeDialogChanged"},
         {"activeEnterpriseGroup", "bool", "activeDialogChanged", P::ReadOnly, {}, whileOpen},
         {"activeUnreads", "int", "activeDialogChanged"},
         {"unreadAtCount", "int", "unreadAtChanged"},
         {"unreadAtName", "QString", "unreadAtChanged", P::ReadOnly, {}, whileOpen}},
        {"dialogDeactivated()", "activeDialogChanged()", "unreadAtChanged()", "newMsgReceived()",
         "activeFileTag(QString filepath)", saveDialog,
         // A conversation is a velmora::Dialog; tests give and read it as {type, id}.
         "groupRemovedConfirm(velmora::Dialog dialog)", "groupRejoinConfirm(velmora::Dialog dialog)"},
        {{"markTop(bool)"},
         {"markNoDisturb(bool)"},
         {"clearDialog()"},
         {"sendDocument(QQuickTextDocument*,int)"},
         {"forwardMessage(QString,QVariantList,QVariantList)"},
         {"playMessage(int)"},
         {"copyMessage(QString)"},
         {"retryMessage(int)"},
         {"removeMessage(int)"},
         {"saveAsMessage(int)"},
         {"recallMessage(int)"},
         {"playMessageById(QString)"},
         {"retryMessageById(QString)"},
         {"removeMessageById(QString)"},
         {"saveAsMessageById(QString)"},
         {"recallMessageById(QString)"},
         {"canRecallById(QString)", "bool"},
         {"openWebpage(QString)"},
         {"stopPlayer()"},
         {"takeNextUnreadAt()", "int", [](const QVariantList &) { return QVariant(-1); }},
         {"clearUnreadAt()"},
         {"unreadAtSeen(QString)"},
         {"locateFirstUnreadMessage()", "int"},
         {"canRecall(int)", "bool"},
         {"uiActivated(int,qint64,QQuickTextDocument*)"},
         {"uiDeactivated(int,qint64)"},
         {"removeDialog(velmora::Dialog)"}},
        {"message"}});

    // Both flags share navigatableChanged, so one emission makes QML read them both again. Neither
    // has an initial value of its own, and QML cannot write them.
    all.push_back({"MediaModel", "mediaModel", FakeClass::Object,
        {{"canNavigatePrev", "bool", "navigatableChanged"},
         {"canNavigateNext", "bool", "navigatableChanged"}},
        {"navigatableChanged()", saveDialog},
        {{"beginNavigate(int64_t,QString)"},
         {"navigateNext()", "QString"},
         {"navigatePrev()", "QString"},
         {"endNavigate()"},
         {"saveAsMessage(QString)"}}});

    // Role numbers follow the position in the list from Qt::UserRole + 1 on: "url" is 257 and
    // "visible" 263. A role inserted in the middle renumbers those after it, while delegates that
    // use names are not affected.
    all.push_back({"EmojiModel", "emojiModel", FakeClass::ListModel, {}, {},
        {{"activateEmojiTabPage(int)"}},
        {"url", "imgunicode", "type", "sheetx", "sheety", "from", "visible"}});

    // atAgreement is listed twice because its overloads differ in parameters; each signature is an
    // invokable of its own and needs its own row.
    all.push_back({"GroupAtModel", "groupAtModel", FakeClass::ListModel,
        {{"activeItem", "int", "activeItemChanged", W}},
        {"activeItemChanged()", "groupAtCompleted()"},
        {{"load(int64_t)"},
         {"search(QString)"},
         {"clickItemByMouse(int)"},
         {"clickItemByKey()"},
         {"prev()"},
         {"next()"},
         {"atAgreement()", "QString"},
         {"atAgreement(int64_t,int64_t)", "QString"},
         {"atName(QVariant,QVariant)", "QString"},
         {"getMemberCount()", "int"},
         {"getSearchTextStr()", "int"}},
        {"id", "name", "active"}});

    // groupManageChange serves seven properties, so one emission refreshes them all; groupName
    // alone has its own signal. isOwner is the one property that QML can write, and it stores
    // silently, so writing it does not refresh the others.
    all.push_back({"GroupDetailModel", "groupDetailModel", FakeClass::ListModel,
        {{"isOwner", "bool", "groupManageChange", WS},
         {"isOwnerModifyName", "bool", "groupManageChange"},
         {"groupInviteMode", "int", "groupManageChange"},
         {"isGroupShow", "bool", "groupManageChange"},
         {"remarkName", "QString", "groupManageChange"},
         {"isEnterpriseGroup", "bool", "groupManageChange"},
         {"isGroupOwnerConfirm", "bool", "groupManageChange"},
         {"groupName", "QString", "groupNameChange"}},
        {"groupManageChange()", "groupNameChange()"},
        {{"loadGroupDetail(qint64,bool)"}},
        {"name", "id", "owner", "portrait", "dialog_type", "letter", "active"}});

    // All invokables here return void, so a screen learns the outcome from state and the signals,
    // such as groupOperationFinished(done). No row connects a call to a signal. company notifies
    // when QML writes it; state is read-only to QML.
    all.push_back({"GroupModel", "groupModel", FakeClass::Object,
        {{"state", "int", "createStateChanged"},
         {"company", "QVariantMap", "companyChange", W}},
        {"createEnterGroupTips(QString name,QStringList members)", "createStateChanged(int state)", "companyChange()",
         "groupOperationFinished(bool done)"},
        {{"leaveGroup(qint64)"},
         {"destroyGroup(qint64)"},
         {"addGroupMembers(qint64,QStringList)"},
         {"inviteGroupMembers(qint64,QStringList)"},
         {"inviteGroupMembersByConfirm(qint64,QStringList,QString)"},
         {"removeGroupMembers(qint64,QStringList)"},
         {"createGroup(QString,QStringList)"},
         {"changeGroupName(qint64,QString)"},
         {"createNormalGroup(QString,QStringList)"},
         {"createEnterGroup(QString,QStringList,qint64)"}}});

    // isTrayAvailable() has no answer of its own, so it gives false unless a test sets a result.
    all.push_back({"MessagePromptModel", "messagePromptModel", FakeClass::Object, {},
        {"trigger()", "messageWarn(int msc)"},
        {{"onWindowActiveChanged(bool)"},
         {"onWindowVisibleChanged(bool)"},
         {"isTrayAvailable()", "bool"}}});

    // Starts as accessible, so that screens begin in their connected state. ReadOnly is written
    // out only because the initial value comes after the flags.
    all.push_back({"NetworkModel", "networkModel", FakeClass::Object,
        {{"canAccess", "bool", "accessChanged", P::ReadOnly, true}},
        {"accessChanged(bool accessible)"}});

    // Each property has its own signal, so a change to one does not refresh the others.
    // organizations is a list while its signal carries a QString, so a handler that needs the list
    // has to read the property.
    all.push_back({"ProfileModel", "profileModel", FakeClass::Object,
        {{"nickName", "QString", "nickNameChanged"},
         {"name", "QString", "nameChanged"},
         {"mobile", "QString", "mobileChanged"},
         {"organizations", "QVariantList", "organizationsChanged"},
         {"portrait", "QString", "portraitChanged"},
         {"account", "qint64", "accountChanged"}},
        {"nickNameChanged(QString name)", "nameChanged(QString name)", "mobileChanged(QString mobile)",
         "organizationsChanged(QString org)", "portraitChanged(QString portrait)",
         "accountChanged(qint64 accountId)"}});

    // modeChanged is the notify signal of mode, nickName and the login fields. The fields store
    // silently and mode does not, so typing into a field causes no new reads, while writing mode
    // makes QML read all of them again. The constant rows have no notify signal, so a binding does
    // not follow a later change of their values.
    all.push_back({"QrLoginModel", "qrLoginModel", FakeClass::Object,
        {{"state", "int", "stateChange"},
         {"qrCodeImg", "QString", nullptr, C},
         {"avatarImg", "QString", nullptr, C, QStringLiteral("qrc:/defaultport.png")},
         {"nickName", "QString", "modeChanged"},
         {"userId", "QString", nullptr, C},
         {"errorInfo", "QString", nullptr, C},
         {"errorType", "int", nullptr, C},
         {"mode", "int", "modeChanged", W},
         {"startMode", "int", nullptr, C},
         {"accountPhoneNum", "QString", "modeChanged", WS},
         {"accountCountryCode", "QString", "modeChanged", WS, QStringLiteral("86")},
         {"authPhoneNum", "QString", "modeChanged", WS},
         {"authCountryCode", "QString", "modeChanged", WS, QStringLiteral("86")},
         // The login keeps the password; the model never reads it back.
         {"accountPassWord", "QString", "modeChanged", WS, {},
          [](const QVariant &, const StoredOf &) { return QVariant(QString()); }},
         {"accountSMScode", "QString", "modeChanged", WS},
         {"authCode", "QString", "modeChanged", WS}},
        {"stateChange()", "modeChanged()", "needLoginEnhanceSms()", "needNewDeviceAuthorization()"},
        {{"refreshQrcode()"},
         {"confirmLogin()"},
         {"changeUser()"},
         {"logout()"},
         {"sendSMSCode()"},
         {"accountLoginSMSCode()"},
         {"versionDetail()", "QString"},
         {"enterLogPath()"},
         {"enterDataPath()"},
         {"updateServerInfo(QString)"}}});

    // The three shortcut properties share shortcutChanged, so writing one makes bindings on all
    // three read again. hide and logUploading are read-only as properties. setHide(bool) is a
    // plain invokable here: nothing in the table makes it store into hide.
    all.push_back({"SettingModel", "settingModel", FakeClass::Object,
        {{"muted", "bool", "mutedChanged", W},
         {"start", "bool", "autoStartChanged", W, true},
         {"quit", "bool", "autoQuitChanged", W},
         {"penNameVisible", "bool", "penNameVisibleChange", W},
         {"storePath", "QString", "storePathChanged", W},
         {"update", "bool", "autoUpdateChanged", W},
         {"sendShortcut", "QString", "shortcutChanged", W, QStringLiteral("Enter")},
         {"sendPublicShortcut", "QString", "shortcutChanged", W, QStringLiteral("Enter")},
         {"sendPrivateShortcut", "QString", "shortcutChanged", W, QStringLiteral("Ctrl+Enter")},
         {"logUploading", "bool", "logUploadingChanged"},
         {"hide", "bool", "hideChanged"}},
        {"mutedChanged(bool muted)", "autoStartChanged(bool start)", "autoQuitChanged(bool quit)",
         "penNameVisibleChange(bool visible)", "storePathChanged(QString path)", "autoUpdateChanged(bool update)",
         "hideChanged(bool hide)", "shortcutChanged()",
         "logUploadingChanged(bool uploading)", "logUploadingFinished(bool success)"},
        {{"checkAutoStart()"},
         {"uploadLog()"},
         {"setHide(bool)"},
         {"thirdpartCopyRight()"}}});

    // versionChecked notifies four properties: hasNew, versionName, description and forceUpgrade.
    // All four should hold their new values before it is emitted, or bindings read a mixture of
    // old and new. version, versionDate and autoUpdate are constants outside that signal.
    all.push_back({"UpdateModel", "updateModel", FakeClass::Object,
        {{"hasNew", "bool", "versionChecked"},
         {"progress", "QString", "progressChanged", W},
         {"versionName", "QString", "versionChecked"},
         {"description", "QString", "versionChecked"},
         {"forceUpgrade", "bool", "versionChecked"},
         {"autoUpdate", "bool", nullptr, C},
         {"version", "QString", nullptr, C, QStringLiteral("1.5.3")},
         {"versionDate", "QString", nullptr, C, QStringLiteral("2021/09/22")}},
        {"progressChanged()", "versionChecked(bool hasNewVersion)", "downloadFailed()", "installFailed()"},
        {{"checkVersion()"},
         {"upgrade()"},
         {"install()"},
         {"abort()"}}});

    // searchStatus has the enum's bare name as its type, so the Status entry at the end is needed
    // to resolve it, and QML reads SEARCHING and UPDATE from there. Unlike the results in the
    // roles, chooseIndex and searchStatus can be written from QML, and both notify.
    all.push_back({"StaffSearchingModel", "staffSearchingModel", FakeClass::ListModel,
        {{"chooseIndex", "int", "activateIndexChange", W},
         {"searchStatus", "Status", "statusChanged", W}},
        {"updateSearchModel()", "activateIndexChange()", "statusChanged()"},
        {{"activateGroup(int64_t)"},
         {"search(QString,int)"},
         {"getIsNumberStr()", "bool"},
         {"prev()"},
         {"next()"},
         {"id(int)", "qint64"}},
        {"name", "search_name", "account_id", "staff_id", "portrait", "sector", "mobile", "title",
         "dialog_type", "mobile_show", "active"},
        {{"Status", {{"SEARCHING", 0}, {"UPDATE", 1}}}}});

    // These five roles also occur in StaffSearchingModel but at other positions: search_name is
    // the first here and the second there. A role number from one model is therefore wrong in the
    // other; only the names carry over.
    all.push_back({"GroupSearchingModel", "groupSearchingModel", FakeClass::ListModel, {}, {},
        {{"search(QString)"},
         {"activateGroup(int64_t)"}},
        {"search_name", "account_id", "portrait", "dialog_type", "active"}});

    // recordActivate() follows panelType: false at the initial -1, true for any other value, for
    // example 3. It uses the state-based slot, so the empty braces before it stand for the plain
    // answer. QML can write panelType, and the panelChange this emits refreshes all the properties
    // but hqPortrait, which has its own signal.
    all.push_back({"AddressBookDetailModel", "addressbookDetailModel", FakeClass::ListModel,
        {{"panelType", "int", "panelChange", W, -1},
         {"enterpriseName", "QString", "panelChange"},
         {"mainName", "QString", "panelChange"},
         {"otherName", "QString", "panelChange"},
         {"count", "int", "panelChange"},
         {"portrait", "QString", "panelChange"},
         {"phonenumber", "QString", "panelChange"},
         {"accountId", "qint64", "panelChange"},
         {"accountActive", "bool", "panelChange"},
         {"groupType", "int", "panelChange"},
         {"hqPortrait", "QString", "hqPortraitChange"}},
        {"panelChange()", "deleteAddressDetail()", "hqPortraitChange()"},
        {{"activatePanel(QModelIndex)"},
         {"recordActivate()", "bool", {},
          [](const QVariantList &, const StoredOf &storedOf) { return QVariant(storedOf("panelType").toInt() != -1); }}},
        {"title", "data"}});

    // Resembles the address-book detail table, but panelType is read-only here, so QML cannot open
    // or close the panel by writing it. It also starts at -1, and hqPortrait again has a signal
    // apart from the rest.
    all.push_back({"ContactDetailModel", "contactDetailModel", FakeClass::ListModel,
        {{"panelType", "int", "contactChanged", P::ReadOnly, -1},
         {"mainName", "QString", "contactChanged"},
         {"otherName", "QString", "contactChanged"},
         {"portrait", "QString", "contactChanged"},
         {"count", "int", "contactChanged"},
         {"hqPortrait", "QString", "hqPortraitChange"},
         {"active", "bool", "contactChanged"}},
        {"contactChanged()", "hqPortraitChange()"},
        {{"activateContactPanel(int64_t)"}},
        {"title", "data"}});

    // Everything is constant and there are no signals, so QML bindings do not read these values a
    // second time. A test that needs another value has to set it before the screen is loaded.
    all.push_back({"ProductFunc", "productFunc", FakeClass::Object,
        {{"enBriefName", "QString", nullptr, C, QStringLiteral("vm")},
         {"zhName", "QString", nullptr, C, QStringLiteral("哈布鲁克维尔莫拉")},
         {"featurePubPrivSupport", "bool", nullptr, C, true},
         // The map service's endpoints and key ship empty (settings of the program).
         {"mapStaticUrl", "QString", nullptr, C, QString()},
         {"mapMarkerUrl", "QString", nullptr, C, QString()},
         {"mapKey", "QString", nullptr, C, QString()}}});

    // currentEnterprise is written as an id and read as a name, so reading it back does not give
    // what was written. The name comes from enterpriseInfo, which has a different notify signal:
    // fill the map before choosing the enterprise, or a binding on the name keeps its earlier
    // result. categoryList is an int in spite of its name.
    all.push_back({"WorkBenchModel", "workBenchModel", FakeClass::ListModel,
        {{"enterpriseInfo", "QVariantMap", "enterpriseInfoChanged"},
         {"currentEnterprise", "QString", "currentEnterpriseChanged", W, {}, enterpriseName},
         {"categoryList", "int", "categoryListChanged"},
         {"appCount", "int", "appCountChanged"}},
        {"enterpriseInfoChanged()", "currentEnterpriseChanged()", "loadFrequentApp()",
         "categoryListChanged()", "appCountChanged()"},
        {{"openWorkBench()"},
         {"openWorkBenchApp(QString)"},
         {"frequentAppCount()", "int"},
         {"frequentAppName(int)", "QString"},
         {"frequentAppIcon(int)", "QString"},
         {"frequentAppId(int)", "QString"},
         {"categoryName(int)", "QString"},
         {"setCurrentCategoryIndex(int)"},
         {"currentEnterpriseId()", "qint64", {},
          [](const QVariantList &, const StoredOf &storedOf) {
              // storedOf gives the id that was written, not the name a read would give, which is
              // why the conversion can work. A stored "42" gives 42; text that is no number gives
              // 0.
              bool ok = false;
              const qint64 id = storedOf("currentEnterprise").toString().toLongLong(&ok);
              return QVariant(ok ? id : 0);
          }}},
        {"id", "name", "publisher", "type", "frequent", "icon", "app_key", "version_code",
         "home_page", "category_id", "category_name"}});

    // The applications are seen through the four roles alone; the two empty braces stand for the
    // missing properties and signals.
    all.push_back({"AuthorizeManageModel", "authorizeManageModel", FakeClass::ListModel, {}, {},
        {{"setEnterpriseInfo(qint64)"},
         {"removeAppAuthorize(QString)"}},
        {"id", "name", "icon", "timestamp"}});

    return all;
}

} // namespace

// The reference stays valid until the program exits, and so do pointers to its elements, because
// the vector is const and never grows after it is built.
const std::vector<FakeClass> &FakeCatalogue::contextFakes()
{
    // A function-local static is built on the first call, so it does not depend on the order in
    // which other files' globals are initialised, and C++ guarantees that it is built once even if
    // threads race for it.
    static const std::vector<FakeClass> catalogue = buildCatalogue();
    return catalogue;
}

const FakeClass *FakeCatalogue::find(const QByteArray &className)
{
    // A linear search is enough for a table of this size, and the first match wins, so class names
    // have to be unique.
    for (const FakeClass &cls : contextFakes()) {
        // QByteArray's comparison looks at the characters, not at the pointer. The key is the
        // class name and not the context name: "ContactModel" is found, "addressbookModel" gives
        // null.
        if (className == cls.className)
            return &cls;
    }
    return nullptr;
}

} // namespace velmora::test
