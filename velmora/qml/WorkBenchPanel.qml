// The workbench page of the main window: the enterprise's frequent apps and all apps by
// category, opened through workBenchModel, and on demand a second tab that lists the apps the
// user authorised, where an authorisation can be withdrawn. It reaches the main window by
// the id `mainWindow` (its crumb and its search result loader).
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import QtGraphicalEffects 1.0
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Rectangle {
    id: benchWrap

    property var tablist: [{ title: qsTr("Work Bench"), value: "0" }]
    property int activePanel: 0
    property var enterprises: []
    readonly property alias contentPanelWrap: contentPanelWrap
    readonly property alias enterpriseListDialog: enterpriseListDialog
    readonly property alias searchBench: searchBench

    // Every new map selects its first enterprise again.
    function rebuildEnterprises() {
        var info = workBenchModel.enterpriseInfo || {}
        enterprises = Object.keys(info).map(function(id) { return { name: info[id], id: id } })
        workBenchModel.currentEnterprise = enterprises.length > 0 ? enterprises[0].id : ""
    }

    function chooseEnterprise(id) {
        workBenchModel.currentEnterprise = id
        enterpriseListDialog.close()
        if (tablist.length > 1)
            authorizeManageModel.setEnterpriseInfo(workBenchModel.currentEnterpriseId())
    }

    function openAuthorizeManage() {
        if (tablist.length === 1)
            tablist = tablist.concat([{ title: qsTr("Authorize Manange"), value: "1" }])
        authorizeManageModel.setEnterpriseInfo(workBenchModel.currentEnterpriseId())
        activePanel = 1
    }

    function chooseTab(index) {
        if (tablist.length > 1)
            activePanel = index
    }

    function closeTab(index) {
        var tabs = tablist.slice()
        tabs.splice(index, 1)
        tablist = tabs
        activePanel = 0
    }

    function clearSearch() {
        searchBench.text = ""
        mainWindow.crumb = 0
    }

    color: Constants.colors.neuterColor2

    Connections {
        target: workBenchModel
        function onEnterpriseInfoChanged() {
            benchWrap.rebuildEnterprises()
        }
    }

    Component.onCompleted: rebuildEnterprises()

    Row {
        id: benchTab
        objectName: "benchTab"
        x: appUi.dpiScaling(48)
        y: appUi.dpiScaling(40)
        height: appUi.dpiScaling(32)

        Repeater {
            model: benchWrap.tablist.length

            delegate: Item {
                id: tab
                objectName: "tab" + index

                readonly property bool active: benchWrap.activePanel === index

                width: appUi.dpiScaling(96)
                height: appUi.dpiScaling(32)

                Rectangle {
                    objectName: "tabBody"
                    anchors.fill: parent
                    color: tab.active ? Constants.colors.neuterColor4 : Constants.colors.neuterColor3
                }

                Text {
                    objectName: "tabTitle"
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: index > 0 ? -appUi.dpiScaling(6) : 0
                    text: benchWrap.tablist[index] ? benchWrap.tablist[index].title : ""
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor0
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: benchWrap.chooseTab(index)
                }

                Image {
                    objectName: "closeTab"
                    visible: index > 0
                    anchors.right: parent.right
                    anchors.rightMargin: appUi.dpiScaling(10)
                    anchors.verticalCenter: parent.verticalCenter
                    width: appUi.dpiScaling(8)
                    height: width
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/closeTab.svg"

                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -appUi.dpiScaling(4)
                        enabled: parent.visible
                        cursorShape: Qt.PointingHandCursor
                        onClicked: benchWrap.closeTab(index)
                    }
                }
            }
        }
    }

    Rectangle {
        id: benchHeader
        objectName: "benchHeader"
        visible: benchWrap.activePanel === 0
        anchors.top: benchTab.bottom
        width: parent.width
        height: appUi.dpiScaling(64)
        color: Constants.colors.neuterColor4

        Item {
            id: enterpriseName
            objectName: "enterpriseName"
            visible: workBenchModel.currentEnterprise !== ""
            x: appUi.dpiScaling(48)
            anchors.verticalCenter: parent.verticalCenter
            width: enterpriseRow.width
            height: enterpriseRow.height

            Row {
                id: enterpriseRow
                spacing: appUi.dpiScaling(4)

                Text {
                    objectName: "enterpriseTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: workBenchModel.currentEnterprise
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.bold: true
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    width: appUi.dpiScaling(16)
                    height: width
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/nodeOpen.svg"
                }
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: enterpriseListDialog.open()
            }
        }

        Rectangle {
            x: (enterpriseName.visible ? enterpriseName.x + enterpriseName.width : appUi.dpiScaling(48))
               + appUi.dpiScaling(16)
            anchors.verticalCenter: parent.verticalCenter
            width: searchBench.width + appUi.dpiScaling(20)
            height: appUi.dpiScaling(28)
            radius: Constants.radius
            border.width: 1
            border.color: Constants.colors.neuterColor3

            Image {
                x: appUi.dpiScaling(8)
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(14)
                height: width
                sourceSize: Qt.size(width, height)
                source: "qrc:/search.svg"
            }

            C2.TextField {
                id: searchBench
                objectName: "searchBench"
                x: appUi.dpiScaling(26)
                width: appUi.dpiScaling(252) - appUi.dpiScaling(26)
                height: parent.height
                padding: 0
                background: null
                selectByMouse: true
                placeholderText: qsTr("Please input application name")
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor0
                onPressed: mainWindow.crumb = -1
                Keys.onUpPressed: staffSearchingModel.prev()
                Keys.onDownPressed: staffSearchingModel.next()
                Keys.onReturnPressed: {
                    var results = mainWindow.searchresult
                    if (text !== "" && results && results.status === Loader.Ready)
                        results.pressEvent()
                }
            }

            Image {
                objectName: "clearBench"
                visible: searchBench.text !== ""
                anchors.right: parent.right
                anchors.rightMargin: appUi.dpiScaling(4)
                anchors.verticalCenter: parent.verticalCenter
                width: appUi.dpiScaling(14)
                height: width
                sourceSize: Qt.size(width, height)
                source: clearArea.containsMouse ? "qrc:/delete_active.svg" : "qrc:/delete.svg"

                MouseArea {
                    id: clearArea
                    anchors.fill: parent
                    enabled: parent.visible
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: benchWrap.clearSearch()
                }
            }
        }

        Item {
            objectName: "authorizeButton"
            anchors.right: parent.right
            anchors.rightMargin: appUi.dpiScaling(48)
            anchors.verticalCenter: parent.verticalCenter
            width: appUi.dpiScaling(72)
            height: appUi.dpiScaling(16)

            Row {
                anchors.fill: parent
                spacing: appUi.dpiScaling(4)

                Image {
                    width: appUi.dpiScaling(16)
                    height: width
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/benchManage.svg"
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Authorize Manange")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor0
                }
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: benchWrap.openAuthorizeManage()
            }
        }
    }

    C2.Popup {
        id: enterpriseListDialog
        objectName: "enterpriseListDialog"
        modal: true
        dim: false
        closePolicy: C2.Popup.CloseOnEscape | C2.Popup.CloseOnPressOutside
        x: enterpriseName.x
        y: benchHeader.y + enterpriseName.y + enterpriseName.height
        width: appUi.dpiScaling(380)
        padding: 0
        background: Rectangle {
            color: Constants.colors.neuterColor4
            border.width: 1
            border.color: Constants.colors.neuterColor3
        }

        contentItem: ListView {
            id: enterpriseList
            objectName: "enterpriseList"
            implicitHeight: appUi.dpiScaling(32) * Math.min(count, 10)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: benchWrap.enterprises.length
            C2.ScrollBar.vertical: C2.ScrollBar {
                objectName: "enterpriseScrollBar"
                visible: enterpriseList.count > 10
                policy: C2.ScrollBar.AlwaysOn
            }

            delegate: Item {
                objectName: "enterprise" + index
                width: enterpriseList.width
                height: appUi.dpiScaling(32)

                Text {
                    x: appUi.dpiScaling(16)
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - appUi.dpiScaling(32)
                    text: benchWrap.enterprises[index] ? benchWrap.enterprises[index].name : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor0
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: benchWrap.chooseEnterprise(benchWrap.enterprises[index].id)
                }
            }
        }
    }

    Rectangle {
        anchors.top: benchWrap.activePanel === 0 ? benchHeader.bottom : benchTab.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: contentPanelWrap.width
        height: parent.height - appUi.dpiScaling(72)
        color: benchWrap.activePanel === 0 ? "transparent" : Constants.colors.neuterColor4

        Loader {
            id: contentPanelWrap
            objectName: "contentPanelWrap"
            width: appUi.dpiScaling(benchWrap.activePanel === 0 ? 776 : 744)
            height: parent.height
            asynchronous: true
            sourceComponent: benchWrap.activePanel === 0 ? appListComponent : authorizeManange
        }
    }

    Component {
        id: appListComponent

        Flickable {
            id: appListView
            objectName: "appListView"
            contentWidth: width
            contentHeight: workBenchModel.appCount !== 0 ? appListWrap.height + appUi.dpiScaling(24)
                                                         : height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            C2.ScrollBar.vertical: C2.ScrollBar {}

            Item {
                id: appListWrap
                objectName: "appListWrap"

                property var usualListTop: []
                property var usualListBottom: []
                property int currentType: 0

                function setUsualListData() {
                    var count = workBenchModel.frequentAppCount()
                    var top = []
                    var bottom = []
                    for (var i = 0; i < count; ++i) {
                        var app = { name: workBenchModel.frequentAppName(i),
                                    icon: workBenchModel.frequentAppIcon(i),
                                    id: workBenchModel.frequentAppId(i) }
                        if (i < 4)
                            top.push(app)
                        else
                            bottom.push(app)
                    }
                    usualListTop = top
                    usualListBottom = bottom
                }

                visible: workBenchModel.appCount !== 0
                x: appUi.dpiScaling(4)
                y: appUi.dpiScaling(16)
                width: appUi.dpiScaling(768)
                height: allAppList.y + allAppList.height

                Component.onCompleted: setUsualListData()

                Connections {
                    target: workBenchModel
                    function onLoadFrequentApp() {
                        appListWrap.setUsualListData()
                    }
                    function onCategoryListChanged() {
                        appListWrap.currentType = 0
                    }
                }

                Image {
                    objectName: "benchPicture"
                    width: appUi.dpiScaling(360)
                    height: appUi.dpiScaling(136)
                    source: "qrc:/workBenchImg.png"
                }

                Grid {
                    id: usualAppTop
                    objectName: "usualAppTop"
                    x: appUi.dpiScaling(384)
                    width: appUi.dpiScaling(384)
                    height: appUi.dpiScaling(200)
                    columns: 2

                    Repeater {
                        model: appListWrap.usualListTop.length
                        delegate: Parts.AppListItem {
                            readonly property var app: appListWrap.usualListTop[index]
                            objectName: "usualApp"
                            appName: app.name
                            iconUrl: app.icon
                            openFn: function() { workBenchModel.openWorkBenchApp(app.id) }
                        }
                    }
                }

                Grid {
                    id: usualAppBottom
                    objectName: "usualAppBottom"
                    y: appUi.dpiScaling(160)
                    width: appUi.dpiScaling(768)
                    height: appUi.dpiScaling(80) * Math.ceil(appListWrap.usualListBottom.length / 4)
                    columns: 4

                    Repeater {
                        model: appListWrap.usualListBottom.length
                        delegate: Parts.AppListItem {
                            readonly property var app: appListWrap.usualListBottom[index]
                            objectName: "usualApp"
                            appName: app.name
                            iconUrl: app.icon
                            openFn: function() { workBenchModel.openWorkBenchApp(app.id) }
                        }
                    }
                }

                Text {
                    id: allApplicationFlag
                    objectName: "allApplicationFlag"
                    y: Math.max(usualAppBottom.y + usualAppBottom.height, appUi.dpiScaling(160))
                       + appUi.dpiScaling(8)
                    height: appUi.dpiScaling(32)
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("All Application")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.bold: true
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                Flow {
                    id: allTypeTab
                    objectName: "allTypeTab"
                    anchors.top: allApplicationFlag.bottom
                    width: parent.width
                    spacing: appUi.dpiScaling(8)

                    Repeater {
                        model: workBenchModel.categoryList

                        delegate: Row {
                            spacing: appUi.dpiScaling(8)

                            Text {
                                objectName: "separator"
                                visible: index > 0
                                text: "/"
                                textFormat: Text.PlainText
                                renderType: Text.NativeRendering
                                font.pixelSize: appUi.dpiScaling(12)
                                color: Constants.colors.neuterColor1
                            }

                            Text {
                                objectName: "category" + index
                                text: workBenchModel.categoryName(index)
                                textFormat: Text.PlainText
                                renderType: Text.NativeRendering
                                font.pixelSize: appUi.dpiScaling(12)
                                color: index === appListWrap.currentType ? Constants.colors.mainColor0
                                                                         : Constants.colors.neuterColor1

                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        appListWrap.currentType = index
                                        workBenchModel.setCurrentCategoryIndex(index)
                                    }
                                }
                            }
                        }
                    }
                }

                Grid {
                    id: allAppList
                    objectName: "allAppList"
                    anchors.top: allTypeTab.bottom
                    anchors.topMargin: appUi.dpiScaling(26)
                    width: appUi.dpiScaling(768)
                    columns: 4

                    Repeater {
                        model: workBenchModel
                        delegate: Parts.AppListItem {
                            objectName: "app"
                            appName: model.name || ""
                            iconUrl: model.icon || ""
                            openFn: function() { workBenchModel.openWorkBenchApp(model.id) }
                        }
                    }
                }
            }

            Item {
                id: blankPanel
                objectName: "blankPanel"
                visible: workBenchModel.appCount === 0
                anchors.horizontalCenter: parent.horizontalCenter
                y: (benchWrap.height - appUi.dpiScaling(140)) / 2 - height / 1.5
                width: appUi.dpiScaling(172)
                height: appUi.dpiScaling(172)

                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: appUi.dpiScaling(128)
                    height: width
                    source: "qrc:/workBenchBlank.png"
                }

                Text {
                    objectName: "blankText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    text: qsTr("No workbench projects have been added")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor1
                }
            }
        }
    }

    Component {
        id: authorizeManange

        ListView {
            id: authorizeList
            objectName: "authorizeList"
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: authorizeManageModel
            C2.ScrollBar.vertical: C2.ScrollBar {}

            delegate: Rectangle {
                id: authorizeRow
                objectName: "authorizeRow"
                width: authorizeList.width
                height: appUi.dpiScaling(56)
                readonly property bool hovered: rowArea.containsMouse || deleteArea.containsMouse

                color: hovered ? Constants.colors.neuterColor5 : "transparent"

                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                }

                Image {
                    id: defaultIcon
                    x: appUi.dpiScaling(16)
                    anchors.verticalCenter: parent.verticalCenter
                    width: appUi.dpiScaling(32)
                    height: width
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/benchDefaultIcon.svg"
                }

                Item {
                    anchors.fill: defaultIcon
                    visible: authorizeIcon.status !== Image.Error
                    layer.enabled: true
                    layer.effect: OpacityMask {
                        maskSource: Rectangle {
                            width: defaultIcon.width
                            height: defaultIcon.height
                            radius: Constants.radius
                        }
                    }

                    Image {
                        id: authorizeIcon
                        objectName: "authorizeIcon"
                        anchors.fill: parent
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        source: model.icon || ""
                    }
                }

                Text {
                    objectName: "authorizeName"
                    x: appUi.dpiScaling(56)
                    y: defaultIcon.y - appUi.dpiScaling(3)
                    text: model.name || ""
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                Text {
                    x: appUi.dpiScaling(56)
                    y: defaultIcon.y + defaultIcon.height + appUi.dpiScaling(3) - height
                    text: model.timestamp || ""
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }

                Image {
                    id: deleteIcon
                    objectName: "deleteAuthorize"
                    readonly property alias deleteTip: deleteTip
                    // Hidden by opacity: the icon keeps its hover area while hidden.
                    opacity: authorizeRow.hovered ? 1 : 0
                    anchors.right: parent.right
                    anchors.rightMargin: appUi.dpiScaling(16)
                    anchors.verticalCenter: parent.verticalCenter
                    width: appUi.dpiScaling(16)
                    height: width
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/deleteAuthorize.svg"

                    MouseArea {
                        id: deleteArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            appUi.log("delete application authorized,id:", model.id)
                            authorizeManageModel.removeAppAuthorize(model.id)
                        }
                    }

                    Library.ToolTip {
                        id: deleteTip
                        objectName: "deleteTip"
                        visible: deleteArea.containsMouse
                        timeout: 1000
                        tip: qsTr("delete authorized")
                    }
                }
            }
        }
    }
}
