// The window of a signed-in user: the dark function column, the list column (conversations,
// address book or search results), the content column, and the side panel ("crumb") that
// may widen the window. It owns the two file dialogs, the watermark and the handlers of
// application-wide prompts, and it hands back to the login window at logout.
import QtQuick 2.11
import QtQuick.Window 2.11 as QW
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls 2.4 as C2
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.3
import QtGraphicalEffects 1.0
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

QW.Window {
    id: mainWindow

    property int currentWidth: appUi.dpiScaling(Constants.window.main.width)
    property int currentHeight: appUi.dpiScaling(Constants.window.main.height)
    property bool transparentTheme: desktopFunc.supportTransparent
    property bool fullscreenstatus: false
    property int middlepanel: 0
    property int crumb: 0
    property real messageInputHeight: appUi.dpiScaling(160)
    property bool dynamicWindowFlag: false
    property string name: "mainWindow"
    readonly property int loginState: appUi.qrcodeloginstatus
    readonly property int shadowSize: Constants.window.shadowSize
    readonly property int panelWidth: appUi.dpiScaling(Constants.window.main.settingColumnWidth)
    property alias rightcontent: rightcontent
    property alias crumbloader: crumbloader
    property alias searchresult: searchresult
    property alias personAtMenu: personAtMenu
    property alias openDialog: openDialog
    property alias saveDialog: saveDialog
    readonly property bool searchPending: searchTimer.running
    property alias settingMenu: settingMenu

    // A square cell of the function column: its icon, full opacity when its panel is shown
    // or the pointer is over it, 0.6 otherwise.
    component FunctionButton: Item {
        id: functionButton
        property int panel: 0
        property int iconWidth: 24
        property string icon
        readonly property bool selected: mainWindow.middlepanel === panel
        signal clicked()
        width: leftcolunm.width
        height: width
        opacity: selected || buttonArea.containsMouse ? 1 : 0.6
        Image {
            anchors.centerIn: parent
            width: appUi.dpiScaling(functionButton.iconWidth)
            height: appUi.dpiScaling(24)
            source: functionButton.icon
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: functionButton.clicked()
        }
    }

    function wrapEdge() {
        if (fullscreenstatus)
            return 0
        return transparentTheme ? 2 * shadowSize : appUi.dpiScaling(2)
    }

    function activateWindow() {
        appUi.bringForward(mainWindow)
    }

    function msgInfo(time_) {
        alert(time_)
    }

    function setfullscreen() {
        fullscreenstatus = !fullscreenstatus
        width = QW.Screen.desktopAvailableWidth
        height = QW.Screen.desktopAvailableHeight
        x = 0
        y = 0
    }

    function setdefaultscreen() {
        fullscreenstatus = !fullscreenstatus
        width = currentWidth + wrapEdge()
        height = currentHeight + wrapEdge()
        if (x === 0)
            x = (QW.Screen.desktopAvailableWidth - width) / 2
        if (y === 0)
            y = (QW.Screen.desktopAvailableHeight - height) / 2
    }

    function isCanceledUser(id) {
        if (!dialogFunc.isCancellationUser(id))
            return false
        appUi.createConfirmDialog(mainWindow, { okLabel: qsTr("Sure"),
                                                content: qsTr("The account has been cancelled") })
        return true
    }

    // The side panel's width back to the desktop: the spare strip closes.
    function shrinkSidePanel() {
        if (!fullscreenstatus && sparepanle.width > 0)
            width -= sparepanle.width
        sparepanle.width = 0
        contentwrap.clip = true
    }

    // Places the side panel of the current crumb: in a strip the window grows by when the
    // desktop has room right of it, else over the right edge of the content below the
    // header. Called by the screens that open a panel, after they set crumb.
    function placeSidePanel() {
        if (crumb === 0)
            return
        var spare = QW.Screen.desktopAvailableWidth - x - width
        var edge = transparentTheme ? shadowSize : 0
        if (spare < panelWidth) {
            crumbloader.height = contentwrap.height - appUi.dpiScaling(80)
            crumbloader.x = contentwrap.width - panelWidth + edge
            crumbloader.y = contentwrap.y + appUi.dpiScaling(80)
        } else {
            sparepanle.width = panelWidth
            width += panelWidth
            crumbloader.height = contentwrap.height
            crumbloader.x = width - panelWidth - edge
            crumbloader.y = transparentTheme ? shadowSize : 1
            contentwrap.clip = false
        }
        crumbloader.forceActiveFocus()
    }

    function crumbSource(value) {
        return { 8: "qrc:/GroupTipWindow.qml", 10: "./GroupSetting.qml",
                 11: "./ConversationSetting.qml" }[value] || ""
    }

    function showConversation() {
        crumb = 0
        middlepanel = 0
        addressbookModel.setEnterInterface(false)
        rightcontent.source = dialogModel.activeId > 0 ? "qrc:/ConversationPage.qml" : ""
    }

    function showAddressBook() {
        crumb = 0
        dialogModel.stopPlayer()
        middlepanel = 1
        addressbookModel.setEnterInterface(true)
        rightcontent.source = addressbookDetailModel.recordActivate() ? "qrc:/ContactPanel.qml" : ""
    }

    function showWorkBench() {
        workBenchModel.openWorkBench()
        crumb = 0
        dialogModel.stopPlayer()
        addressbookModel.setEnterInterface(false)
        middlepanel = 2
    }

    function logout() {
        appUi.log("In main window,QRcodeLoginStatus has changed,now is " + loginState)
        appUi.log("main window point:", mainWindow)
        appUi.closeDynamicWindows()
        appUi.dynamicComponents.loginWindow = appUi.createLoginWindow()
        closeAndForget()
    }

    function closeAndForget() {
        var self = appUi.dynamicComponents.mainWindow
        appUi.dynamicComponents.mainWindow = undefined
        if (!self)
            return
        self.close()
        self.destroy()
    }

    function forceUpgrade() {
        appUi.log("Main Window Version forceUpgrade")
        appUi.closeDynamicWindows()
        closeAndForget()
        appUi.createNewVersionWindow(true)
    }

    function askGroupRemoved(dialog) {
        var confirm = appUi.createConfirmDialog(mainWindow, {
            content: qsTr("You are removed from this group by the administrator. In order to protect the information security, the chat record will be cleared")
        })
        if (confirm)
            confirm.accepted.connect(function() { dialogModel.removeDialog(dialog) })
    }

    minimumWidth: appUi.dpiScaling(Constants.window.main.minWidth)
    minimumHeight: appUi.dpiScaling(Constants.window.main.minHeight)
    width: currentWidth + (transparentTheme ? 2 * shadowSize : appUi.dpiScaling(2))
    height: currentHeight + (transparentTheme ? 2 * shadowSize : appUi.dpiScaling(2))
    title: productFunc.zhName
    color: transparentTheme ? "transparent" : Constants.colors.neuterColor3
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowSystemMenuHint
           | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint
    visible: false

    onLoginStateChanged: {
        if (loginState === 0)
            logout()
    }
    onCrumbChanged: {
        dialogModel.stopPlayer()
        crumbloader.source = crumbSource(crumb)
        shrinkSidePanel()
    }
    onActiveChanged: messagePromptModel.onWindowActiveChanged(active)
    onVisibleChanged: messagePromptModel.onWindowVisibleChanged(visible)

    // The file dialog of the send-file button, made as it opens and released as it closes:
    // Qt's widget dialog behind it watches every folder it listed, and lists each again on
    // every change there, for as long as it lives. Only the folder to open in is kept.
    QtObject {
        id: openDialog
        // The folder the last files came from; empty before any, when the dialog opens in
        // the person's home, never in the program's working folder.
        property url startFolder
        property var dialog: null
        readonly property bool visible: dialog !== null && dialog.visible

        function open() {
            if (!dialog)
                dialog = openDialogComponent.createObject(mainWindow)
            dialog.open()
        }

        function close() {
            if (dialog)
                dialog.close()
        }

        // Gone once the closing's handlers are done: the chosen files are read first.
        function release(closed) {
            if (dialog === closed)
                dialog = null
            closed.destroy()
        }
    }

    Component {
        id: openDialogComponent

        Dialogs.FileDialog {
            id: chooser
            title: qsTr("Open File")
            selectMultiple: true
            selectExisting: true

            // Qt's widget dialog behind it takes a folder only once it exists, as it opens:
            // a folder given before is ignored.
            onVisibilityChanged: {
                if (visible)
                    folder = String(openDialog.startFolder) !== "" ? openDialog.startFolder : shortcuts.home
                else
                    openDialog.release(chooser)
            }
            onAccepted: {
                appUi.log("Choose files: " + fileUrls)
                if (fileUrls.length > 0)
                    openDialog.startFolder = String(fileUrls[0]).replace(/\/[^\/]*$/, "")
                sendFilesModel.chooseFiles(fileUrls)
            }
        }
    }

    Library.SaveDialog {
        id: saveDialog
    }

    Rectangle {
        id: shadowSource
        anchors.centerIn: parent
        width: parent.width - mainWindow.wrapEdge()
        height: parent.height - mainWindow.wrapEdge()
        color: Constants.colors.neuterColor5
    }

    DropShadow {
        anchors.fill: shadowSource
        visible: mainWindow.transparentTheme && !mainWindow.fullscreenstatus
        source: shadowSource
        samples: 16
        radius: mainWindow.shadowSize
        color: Constants.colors.neuterColor6
    }

    Item {
        id: waterMarkWrap
        anchors.fill: shadowSource
        clip: true

        Canvas {
            id: waterMark
            objectName: "waterMark"
            width: QW.Screen.desktopAvailableWidth
            height: QW.Screen.desktopAvailableHeight
            readonly property string markText: profileModel.nickName + " ID:" + profileModel.account

            onPaint: {
                var ctx = getContext("2d")
                var desktop = QW.Screen.desktopAvailableWidth
                var textWidth = desktopFunc.calcFontWidth(markText, 12)
                ctx.save()
                ctx.clearRect(-desktop / 2, -desktop / 2, 2 * desktop, 2 * desktop)
                ctx.translate(0, 140)
                ctx.rotate(-31 * Math.PI / 180)
                ctx.font = "1 12px '" + markFont.fontInfo.family + "'"
                ctx.fillStyle = "#e6e6e6"
                for (var x = 0; x < desktop; x += textWidth + 140) {
                    for (var y = 0; y < desktop; y += 80) {
                        var odd = (y / 80) % 2 === 1
                        ctx.fillText(markText, odd ? Math.round(x + textWidth / 2 + 70) : x, y)
                    }
                }
                ctx.restore()
            }
            onMarkTextChanged: requestPaint()

            // The canvas takes only installed families: it gets the one the application's
            // font resolves to, as every text of the screens does.
            Text {
                id: markFont
                visible: false
                font.pixelSize: 12
            }
        }

        Rectangle {
            objectName: "waterMarkCover"
            anchors.fill: parent
            color: Constants.colors.neuterColor4
            visible: dialogListModel.activeIndex === -1 || mainWindow.middlepanel === 1
        }
    }

    Item {
        id: contentwrap
        objectName: "contentwrap"
        anchors.centerIn: parent
        width: parent.width - mainWindow.wrapEdge()
        height: parent.height - mainWindow.wrapEdge()
        clip: true

        Parts.DragWindow {
            anchors.fill: parent
            onMaximizeToggled: windowButtons.toggleMaximized()
        }

        Row {
            id: threecolunm
            anchors.fill: parent

            Rectangle {
                id: leftcolunm
                objectName: "leftcolunm"
                width: appUi.dpiScaling(Constants.window.main.leftColumnWidth)
                height: parent.height
                color: Constants.colors.neuterColor0

                Column {
                    width: parent.width

                    Item {
                        width: parent.width
                        height: appUi.dpiScaling(80)
                        Parts.WanePortrait {
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.verticalCenterOffset: appUi.dpiScaling(12)
                            portwidth: appUi.dpiScaling(32)
                            portimg: profileModel.portrait
                        }
                    }

                    FunctionButton {
                        id: messageFn
                        objectName: "messageFn"
                        panel: 0
                        iconWidth: 24
                        icon: selected ? "qrc:/message1.svg" : "qrc:/message0.svg"
                        onClicked: mainWindow.showConversation()

                        Parts.MessageCount {
                            objectName: "totalUnread"
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.horizontalCenterOffset: appUi.dpiScaling(count > 9 ? 14 : 12)
                            anchors.verticalCenterOffset: -appUi.dpiScaling(12)
                            count: dialogListModel.totalUnread
                        }
                    }

                    FunctionButton {
                        id: recordFn
                        objectName: "recordFn"
                        panel: 1
                        iconWidth: 22
                        icon: selected ? "qrc:/record1.svg" : "qrc:/record0.svg"
                        onClicked: mainWindow.showAddressBook()
                    }

                    FunctionButton {
                        id: workBench
                        objectName: "workBench"
                        panel: 2
                        iconWidth: 24
                        icon: selected ? "qrc:/bench1.svg" : "qrc:/bench0.svg"
                        onClicked: mainWindow.showWorkBench()
                    }
                }

                Item {
                    id: setFn
                    objectName: "setFn"
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: width

                    Image {
                        anchors.centerIn: parent
                        width: appUi.dpiScaling(20)
                        height: appUi.dpiScaling(20)
                        opacity: 0.6
                        source: "qrc:/setmore.svg"
                    }

                    Rectangle {
                        objectName: "newVersionDot"
                        visible: updateModel.hasNew
                        anchors.centerIn: parent
                        anchors.horizontalCenterOffset: appUi.dpiScaling(14)
                        anchors.verticalCenterOffset: -appUi.dpiScaling(10)
                        width: appUi.dpiScaling(6)
                        height: appUi.dpiScaling(6)
                        radius: appUi.dpiScaling(3)
                        color: Constants.colors.mainColor0
                    }

                    Library.PopupMouseArea {
                        objectName: "setArea"
                        anchors.fill: parent
                        target: settingMenu
                        onOpenClicked: {
                            dialogModel.stopPlayer()
                            mainWindow.crumb = 0
                            // The menu's parent is this cell: its coordinates are the cell's.
                            settingMenu.x = leftcolunm.width - setFn.x + 1
                            settingMenu.y = setFn.height - settingMenu.height
                            settingMenu.open()
                        }
                    }

                    Parts.SettingMenu {
                        id: settingMenu
                    }
                }
            }

            C1.SplitView {
                id: splitView
                objectName: "splitView"
                visible: mainWindow.middlepanel !== 2
                width: threecolunm.width - leftcolunm.width - sparepanle.width
                height: parent.height
                orientation: Qt.Horizontal
                handleDelegate: Rectangle {
                    width: 1
                    color: Constants.colors.neuterColor3
                }
                onResizingChanged: {
                    if (resizing)
                        desktopFunc.showSplitCursor(Qt.Horizontal)
                    else
                        desktopFunc.showNormalCursor()
                }

                Rectangle {
                    id: centercolunm
                    objectName: "centercolunm"
                    width: appUi.dpiScaling(Constants.window.main.listColumnWidth)
                    Layout.minimumWidth: appUi.dpiScaling(264)
                    Layout.maximumWidth: appUi.dpiScaling(364)
                    color: "white"

                    Item {
                        id: headerbar
                        width: parent.width
                        height: appUi.dpiScaling(80)

                        Row {
                            x: appUi.dpiScaling(16)
                            y: appUi.dpiScaling(24)
                            width: parent.width - appUi.dpiScaling(32)
                            height: appUi.dpiScaling(56)
                            spacing: appUi.dpiScaling(30)

                            C2.TextField {
                                id: searchText
                                objectName: "searchText"
                                readonly property string hint: qsTr("Search contact/friend")
                                width: parent.width - addbtn.width - appUi.dpiScaling(30)
                                height: appUi.dpiScaling(28)
                                leftPadding: appUi.dpiScaling(28)
                                rightPadding: appUi.dpiScaling(22)
                                topPadding: 0
                                bottomPadding: 0
                                verticalAlignment: TextInput.AlignVCenter
                                font.pixelSize: appUi.dpiScaling(12)
                                selectByMouse: true
                                placeholderText: mainWindow.crumb === -1 ? "" : hint
                                placeholderTextColor: Constants.colors.neuterColor1
                                color: Constants.colors.neuterColor0
                                renderType: Text.NativeRendering
                                background: Rectangle {
                                    id: searchBg
                                    objectName: "searchBg"
                                    width: searchText.width + appUi.dpiScaling(20)
                                    height: searchText.height
                                    radius: Constants.radius
                                    color: "white"
                                    border.width: 1
                                    border.color: mainWindow.crumb === -1 ? Constants.colors.mainColor0
                                                                           : Constants.colors.neuterColor3
                                }

                                Image {
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: appUi.dpiScaling(8)
                                    width: appUi.dpiScaling(14)
                                    height: appUi.dpiScaling(14)
                                    source: "qrc:/search.svg"
                                }

                                Image {
                                    id: deletewrod
                                    objectName: "deletewrod"
                                    anchors.verticalCenter: parent.verticalCenter
                                    anchors.right: parent.right
                                    anchors.rightMargin: appUi.dpiScaling(4) - appUi.dpiScaling(20)
                                    width: appUi.dpiScaling(14)
                                    height: appUi.dpiScaling(14)
                                    visible: searchText.text !== ""
                                    source: clearArea.containsMouse ? "qrc:/delete_active.svg" : "qrc:/delete.svg"
                                    MouseArea {
                                        id: clearArea
                                        anchors.fill: parent
                                        hoverEnabled: true
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: {
                                            searchText.text = ""
                                            mainWindow.crumb = 0
                                        }
                                    }
                                }

                                Timer {
                                    id: searchTimer
                                    interval: Constants.searchDelay
                                    onTriggered: {
                                        if (searchText.text === "") {
                                            searchresult.source = ""
                                            return
                                        }
                                        staffSearchingModel.search(searchText.text, 5)
                                        searchresult.source = "SearchResult.qml"
                                    }
                                }

                                onTextChanged: searchTimer.restart()
                                onPressed: mainWindow.crumb = -1
                                Keys.onPressed: {
                                    if (event.key === Qt.Key_Up) {
                                        staffSearchingModel.prev()
                                        event.accepted = true
                                    } else if (event.key === Qt.Key_Down) {
                                        staffSearchingModel.next()
                                        event.accepted = true
                                    } else if (event.key === Qt.Key_Return) {
                                        if (searchText.text !== "" && searchresult.item)
                                            searchresult.pressEvent()
                                        event.accepted = true
                                    }
                                }

                                Connections {
                                    target: mainWindow
                                    function onCrumbChanged() {
                                        if (mainWindow.crumb === -1) {
                                            searchText.forceActiveFocus()
                                            return
                                        }
                                        searchText.focus = false
                                        searchText.text = ""
                                    }
                                }
                            }

                            Item {
                                id: addbtn
                                objectName: "addbtn"
                                width: appUi.dpiScaling(28)
                                height: appUi.dpiScaling(28)
                                Image {
                                    anchors.fill: parent
                                    source: addArea.containsMouse ? "qrc:/creatgroup_active.svg" : "qrc:/creatgroup.svg"
                                }
                                MouseArea {
                                    id: addArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        mainWindow.crumb = 0
                                        appUi.createSelectWindow({ from: 1 }, mainWindow)
                                    }
                                }
                            }
                        }
                    }

                    Item {
                        id: middlecontent
                        anchors.top: headerbar.bottom
                        anchors.bottom: parent.bottom
                        width: parent.width

                        ContactPage {
                            objectName: "contactPage"
                            anchors.fill: parent
                            visible: mainWindow.middlepanel === 0
                        }

                        ContactList {
                            objectName: "contactList"
                            anchors.fill: parent
                            visible: mainWindow.middlepanel === 1
                        }

                        Loader {
                            id: searchresult
                            objectName: "searchresult"
                            property string searchtxt: searchText.text
                            property bool hascheckbox: false
                            property int searchfrom: 5
                            signal pressEvent()
                            anchors.fill: parent
                        }
                    }
                }

                Rectangle {
                    id: rightcolunm
                    objectName: "rightcolunm"
                    property int rightareawidth: 0
                    color: "transparent"
                    onWidthChanged: {
                        if (!mainWindow.fullscreenstatus)
                            rightareawidth = width
                    }

                    Image {
                        anchors.centerIn: parent
                        width: appUi.dpiScaling(128)
                        height: appUi.dpiScaling(128)
                        visible: rightcontent.status === Loader.Null
                        source: "qrc:/bglogo.svg"
                    }

                    Loader {
                        id: rightcontent
                        objectName: "rightcontent"
                        anchors.fill: parent
                    }
                }
            }

            Loader {
                objectName: "workBenchLoader"
                visible: mainWindow.middlepanel === 2
                active: visible
                width: threecolunm.width - leftcolunm.width - sparepanle.width
                height: parent.height
                source: active ? "WorkBenchPanel.qml" : ""
            }

            Item {
                id: sparepanle
                objectName: "sparepanle"
                width: 0
                height: parent.height
            }
        }

        Parts.ChangeSize {
            anchors.fill: parent
            visible: !mainWindow.fullscreenstatus
            pressCallback: function() { mainWindow.crumb = 0 }
            changeCallback: function() {
                mainWindow.currentWidth = mainWindow.width
                mainWindow.currentHeight = mainWindow.height
            }
        }

        Library.WindowButtons {
            id: windowButtons
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.rightMargin: sparepanle.width
            onMinimizeClicked: mainWindow.crumb = 0
            onMaximizeClicked: {
                mainWindow.crumb = 0
                if (mainWindow.fullscreenstatus)
                    mainWindow.setdefaultscreen()
                else
                    mainWindow.setfullscreen()
            }
            onCloseClicked: {
                mainWindow.crumb = 0
                dialogModel.stopPlayer()
            }
        }
    }

    PropertyAnimation {
        id: mainwindowtransform
        target: mainWindow
        property: "opacity"
        from: 0
        to: 1
        duration: 400
    }

    PersonAtMenu {
        id: personAtMenu
    }

    Loader {
        id: crumbloader
        objectName: "crumbloader"
        // No width of its own: it takes the loaded panel's (the mention list is narrower).
    }

    Connections {
        target: groupModel
        function onCreateEnterGroupTips(name, members) {
            // The question belongs to the new-group window that asked it, while that waits.
            var asker = appUi.dynamicWindows.selectWindow
            appUi.createEnterpriseGroupWindow({ groupName: name, groupMembers: members },
                                              asker && asker.visible ? asker : mainWindow)
        }
    }

    Connections {
        target: addressbookDetailModel
        function onDeleteAddressDetail() {
            if (mainWindow.middlepanel === 1)
                rightcontent.source = ""
        }
    }

    Connections {
        target: dialogModel
        function onDialogDeactivated() {
            if (mainWindow.middlepanel === 0)
                rightcontent.source = ""
            if (mainWindow.crumb === 10 || mainWindow.crumb === 11) {
                mainWindow.shrinkSidePanel()
                mainWindow.crumb = 0
            }
        }
        function onGroupRemovedConfirm(dialog) {
            mainWindow.askGroupRemoved(dialog)
        }
        function onGroupRejoinConfirm(dialog) {
            appUi.closeConfirmDialog()
        }
    }

    // Files that passed the checks (chosen, dropped, pasted or a finished screenshot) go
    // out through the file-sending window.
    Connections {
        target: sendFilesModel
        function onFileListReady() {
            appUi.createFileWindow({ bottomWindow: mainWindow }, mainWindow)
        }
    }

    Connections {
        target: updateModel
        function onVersionChecked(hasNewVersion) {
            if (hasNewVersion && updateModel.forceUpgrade)
                mainWindow.forceUpgrade()
        }
        function onDownloadFailed() {
        }
    }

    Connections {
        target: appSignals
        // Prompts are plain text that may name a file: escaped for the dialog's rich text.
        function onPrompt(title, prompt, modal) {
            if (appUi.qrcodeloginstatus !== 0)
                appUi.createConfirmDialog(appUi.promptOwner ? appUi.promptOwner : mainWindow,
                                          { modal: modal, title: title, content: Constants.escapeHtml(prompt) })
        }
    }

    Component.onCompleted: {
        visible = true
        mainwindowtransform.start()
        messagePromptModel.trigger.connect(activateWindow)
        appSignals.instanceStarted.connect(activateWindow)
        messagePromptModel.messageWarn.connect(msgInfo)
        if (x === 0 || y === 0) {
            x = (QW.Screen.desktopAvailableWidth - width) / 2
            y = (QW.Screen.desktopAvailableHeight - height) / 2
        }
    }

    Component.onDestruction: {
        messagePromptModel.trigger.disconnect(activateWindow)
        appSignals.instanceStarted.disconnect(activateWindow)
        messagePromptModel.messageWarn.disconnect(msgInfo)
    }
}
