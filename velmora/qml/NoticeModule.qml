// The notification conversation: one card per notice, with the sender's icon and title, the
// time, the enterprise, the subject and the content, and a link line for notices that lead
// somewhere ("Pending approval" or "Details").
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import "parts" as Parts
import "js/constants.js" as Constants

Item {
    id: noticeModule
    objectName: "noticeModule"

    ListView {
        id: allNoticeList
        objectName: "allNoticeList"
        anchors.fill: parent
        spacing: appUi.dpiScaling(20)
        topMargin: appUi.dpiScaling(15)
        bottomMargin: appUi.dpiScaling(15)
        boundsBehavior: Flickable.StopAtBounds
        maximumFlickVelocity: 1000
        model: dialogModel

        C2.ScrollBar.vertical: C2.ScrollBar {
            minimumSize: 0.1
            snapMode: C2.ScrollBar.SnapOnRelease
        }

        delegate: Item {
            id: noticeRow

            readonly property var notice: JSON.parse(model.message)
            readonly property var notification: notice.notification || {}
            readonly property bool hasLink: notification.type !== "text"

            width: allNoticeList.width
            height: card.height

            Rectangle {
                id: card
                objectName: "noticeCard"
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width * 0.75
                height: icon.height + enterpriseName.height + subject.height + content.height
                        + (noticeRow.hasLink ? linkLine.height : 0) + appUi.dpiScaling(45)
                radius: appUi.dpiScaling(8)
                border.width: 1
                border.color: Constants.colors.neuterColor3

                Parts.WanePortrait {
                    id: icon
                    x: appUi.dpiScaling(15)
                    y: appUi.dpiScaling(15)
                    height: appUi.dpiScaling(22)
                    portwidth: appUi.dpiScaling(22)
                    portimg: noticeRow.notification.iconUrl || Constants.defaultLogo
                }

                Text {
                    objectName: "noticeTitle"
                    anchors.left: icon.right
                    anchors.leftMargin: appUi.dpiScaling(10)
                    anchors.verticalCenter: icon.verticalCenter
                    width: card.width - icon.width - time.width - appUi.dpiScaling(40)
                    text: noticeRow.notification.title || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.applyColorB0
                }

                Text {
                    id: time
                    anchors.right: parent.right
                    anchors.rightMargin: appUi.dpiScaling(15)
                    anchors.verticalCenter: icon.verticalCenter
                    text: noticeRow.notice.timestampStr || ""
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }

                Text {
                    id: enterpriseName
                    objectName: "enterpriseName"
                    x: icon.x
                    anchors.top: icon.bottom
                    width: card.width - appUi.dpiScaling(30)
                    height: text === "" ? 0 : implicitHeight
                    text: noticeRow.notification.enterpriseName || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor1
                }

                Text {
                    id: subject
                    objectName: "subject"
                    x: icon.x
                    anchors.top: time.bottom
                    anchors.topMargin: appUi.dpiScaling(enterpriseName.text !== "" ? 35 : 15)
                    width: card.width - appUi.dpiScaling(30)
                    text: noticeRow.notification.subject || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                Text {
                    id: content
                    objectName: "content"
                    x: icon.x
                    anchors.top: subject.bottom
                    anchors.topMargin: appUi.dpiScaling(5)
                    width: card.width - appUi.dpiScaling(30)
                    text: noticeRow.notification.content || ""
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor0
                }

                Item {
                    id: linkLine
                    objectName: "linkLine"
                    visible: noticeRow.hasLink
                    x: icon.x
                    anchors.top: content.bottom
                    anchors.topMargin: appUi.dpiScaling(7)
                    width: card.width - appUi.dpiScaling(30)
                    height: appUi.dpiScaling(30)

                    Rectangle {
                        width: parent.width
                        height: 1
                        color: Constants.colors.neuterColor3
                    }

                    Text {
                        objectName: "linkText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: noticeRow.notification.type === "multi_link" ? qsTr("Pending approval") : qsTr("Details")
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(12)
                        color: Constants.colors.applyColorB0
                    }

                    Image {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: appUi.dpiScaling(20)
                        height: appUi.dpiScaling(20)
                        source: "qrc:/arrowright.svg"
                    }
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: mainWindow.crumb = 0
    }
}
