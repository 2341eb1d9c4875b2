// The emoji popup of the composer: a speech-bubble popup with five pages of emoji, its
// pointer at the middle of the bottom edge where openAt() puts the given point. A chosen
// emoji is reported with emojiClicked() and the popup closes. Each new popup starts on the
// first page; later opens keep the page last chosen. Until the popup has been on the screen
// for a double click's time, a click outside leaves it open: the second click of a double
// click on the emoji button, or a click made while it was still being drawn, does not shut
// it before it was seen.
import QtQuick 2.12
import QtQuick.Controls 2.4 as C2
import QtQuick.Window 2.12
import "parts" as Parts
import "js/constants.js" as Constants

C2.Popup {
    id: emojiPopup

    property int emojiactivetype: 1
    property var emojitype: [
        { type: 1, icon: "qrc:/emojitype1.png" },
        { type: 2, icon: "qrc:/emojitype2.png" },
        { type: 3, icon: "qrc:/emojitype3.png" },
        { type: 4, icon: "qrc:/emojitype4.png" },
        { type: 5, icon: "qrc:/emojitype5.png" }
    ]
    property bool hoveredStatus: false
    // Shown long enough that a click outside means to close it.
    property bool settled: false

    signal emojiClicked(string url, string unicode)

    function openAt(mouseItem, mouseX, mouseY) {
        var point = mouseItem.mapToItem(parent, mouseX, mouseY)
        x = point.x - width / 2
        y = point.y - height
        open()
    }

    function showPage(type) {
        emojiactivetype = type
        emojiModel.activateEmojiTabPage(type)
        grid.contentY = 0
    }

    function choose(url, unicode) {
        emojiClicked(url, unicode)
        appUi.log("emoji clicked:", url, unicode)
        close()
    }

    parent: C2.Overlay.overlay
    width: appUi.dpiScaling(400)
    height: appUi.dpiScaling(300)
    padding: 5
    focus: true
    closePolicy: settled ? C2.Popup.CloseOnEscape | C2.Popup.CloseOnReleaseOutside : C2.Popup.CloseOnEscape

    onAboutToShow: settled = false

    background: Parts.CrumbBackground {
        objectName: "emojiBackground"
        rw: emojiPopup.width
        rh: emojiPopup.height
        smooth: false
        fillcolor: Constants.colors.neuterColor4
        radius: Constants.radius
        direction: "bottom"
        // Scaled with the popup, so the pointer stays at the middle where openAt() puts it.
        angledis: appUi.dpiScaling(183)
        angle: appUi.dpiScaling(8)

        // Wheel, hover and clicks stop here.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onWheel: wheel.accepted = true
        }
    }

    contentItem: Item {
        // The first frame with the popup is being made: from then on, a double click's time.
        Connections {
            target: emojiPopup.visible && !emojiPopup.settled && !settleTimer.running ? emojiPopup.contentItem.Window.window : null
            function onAfterAnimating() { settleTimer.start() }
        }

        Timer {
            id: settleTimer
            interval: Qt.styleHints.mouseDoubleClickInterval
            onTriggered: emojiPopup.settled = true
        }

        Item {
            id: area
            width: emojiPopup.width - appUi.dpiScaling(22)
            height: emojiPopup.height - appUi.dpiScaling(40)
            x: (emojiPopup.width - width) / 2 - emojiPopup.leftPadding
            y: (emojiPopup.height - height) / 2 - appUi.dpiScaling(4) - emojiPopup.topPadding

            Flickable {
                id: grid
                objectName: "emojiGrid"
                x: appUi.dpiScaling(12)
                width: area.width - appUi.dpiScaling(10)
                height: area.height - tabs.height - appUi.dpiScaling(10) - appUi.dpiScaling(6)
                clip: true
                contentWidth: width
                contentHeight: cells.height
                boundsBehavior: Flickable.StopAtBounds
                C2.ScrollBar.vertical: C2.ScrollBar {
                    parent: area
                    x: grid.x + grid.width - width - appUi.dpiScaling(12)
                    y: grid.y
                    height: grid.height
                    visible: emojiPopup.hoveredStatus
                }

                HoverHandler {
                    onHoveredChanged: emojiPopup.hoveredStatus = hovered
                }

                Flow {
                    id: cells
                    width: grid.width - appUi.dpiScaling(12)
                    spacing: appUi.dpiScaling(9)

                    Repeater {
                        model: emojiModel
                        delegate: C2.Button {
                            objectName: "emojiCell"
                            width: appUi.dpiScaling(30)
                            height: appUi.dpiScaling(30)
                            visible: model.visible
                            hoverEnabled: true
                            padding: 0
                            background: Rectangle {
                                radius: Constants.radius
                                color: parent.hovered ? Constants.colors.neuterColor3
                                                      : Constants.colors.neuterColor4
                            }
                            contentItem: Item {
                                Image {
                                    anchors.centerIn: parent
                                    width: appUi.dpiScaling(24)
                                    height: appUi.dpiScaling(24)
                                    sourceSize: Qt.size(width, height)
                                    source: model.url
                                }
                            }
                            onClicked: emojiPopup.choose(model.url, model.imgunicode)
                        }
                    }
                }
            }

            Rectangle {
                anchors.bottom: tabs.top
                anchors.bottomMargin: appUi.dpiScaling(5)
                x: tabs.x
                width: tabs.width
                height: 1
                color: Constants.colors.neuterColor3
            }

            ListView {
                id: tabs
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: area.width - appUi.dpiScaling(10)
                height: appUi.dpiScaling(45)
                orientation: ListView.Horizontal
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                interactive: false
                model: emojiPopup.emojitype
                delegate: Rectangle {
                    objectName: "emojiTab"
                    width: appUi.dpiScaling(50)
                    height: appUi.dpiScaling(45)
                    radius: Constants.radius
                    color: modelData.type === emojiPopup.emojiactivetype ? Constants.colors.neuterColor3
                                                                         : Constants.colors.neuterColor4
                    Image {
                        anchors.centerIn: parent
                        width: appUi.dpiScaling(24)
                        height: appUi.dpiScaling(24)
                        source: modelData.icon
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: emojiPopup.showPage(modelData.type)
                    }
                }
            }
        }
    }

    Component.onCompleted: emojiModel.activateEmojiTabPage(1)
}
