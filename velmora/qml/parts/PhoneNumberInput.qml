// A phone number with its calling code: a box that opens the list of regions and a field
// that takes 1 to 11 digits. The list comes from the resource "/js/countriesCode.xml",
// one "name,code" item per region.
import QtQuick 2.11
import QtQuick.Controls 2.5 as C2
import QtQuick.XmlListModel 2.0
import "../js/constants.js" as Constants

Item {
    id: phoneNumberCommponent

    property string title: qsTr("Account")
    property string countriesCode: ""
    property string phoneNumber: ""
    property bool lockedState: false
    property string errorMsg: ""
    property bool originFocus: false
    property int numberInputWidth: 132
    readonly property alias codeList: codeList
    readonly property alias numberInput: numberInput

    // "name,code": the name before the first comma, the code after it.
    function regionName(item) {
        return item.substring(0, item.indexOf(","))
    }
    function regionCode(item) {
        return item.substring(item.indexOf(",") + 1)
    }

    width: appUi.dpiScaling(72 + 8 + numberInputWidth)
    height: errorLine.visible ? errorLine.y + errorLine.height : codeBox.y + codeBox.height

    onOriginFocusChanged: {
        if (originFocus)
            numberInput.forceActiveFocus()
    }

    XmlListModel {
        id: regions
        source: "qrc:/js/countriesCode.xml"
        query: "/code/item"
        XmlRole { name: "codetext"; query: "string()" }
    }

    Text {
        id: caption
        text: phoneNumberCommponent.title
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.neuterColor1
    }

    Rectangle {
        id: codeBox
        objectName: "codeBox"
        y: caption.height + appUi.dpiScaling(4)
        width: appUi.dpiScaling(72)
        height: appUi.dpiScaling(32)
        radius: appUi.dpiScaling(Constants.radius)
        border.width: 1
        border.color: Constants.colors.neuterColor3

        Text {
            objectName: "codeText"
            anchors.verticalCenter: parent.verticalCenter
            x: appUi.dpiScaling(10)
            text: "+" + phoneNumberCommponent.countriesCode
            textFormat: Text.PlainText
            renderType: Text.NativeRendering
            font.pixelSize: appUi.dpiScaling(14)
            color: Constants.colors.neuterColor0
        }

        Image {
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: appUi.dpiScaling(10)
            width: appUi.dpiScaling(7)
            height: appUi.dpiScaling(4)
            sourceSize: Qt.size(width, height)
            opacity: 0.4
            source: "qrc:/shotsetting.svg"
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: phoneNumberCommponent.lockedState ? Qt.ArrowCursor : Qt.PointingHandCursor
            onClicked: {
                if (!phoneNumberCommponent.lockedState)
                    codeList.open()
            }
        }
    }

    C2.TextField {
        id: numberInput
        x: codeBox.width + appUi.dpiScaling(8)
        y: codeBox.y
        width: appUi.dpiScaling(phoneNumberCommponent.numberInputWidth)
        height: appUi.dpiScaling(32)
        leftPadding: appUi.dpiScaling(8)
        text: phoneNumberCommponent.phoneNumber
        placeholderText: qsTr("Please input phone number")
        placeholderTextColor: Constants.colors.neuterColor1
        validator: RegExpValidator { regExp: /^[0-9]{1,11}$/ }
        selectByMouse: true
        readOnly: phoneNumberCommponent.lockedState
        renderType: Text.NativeRendering
        color: Constants.colors.neuterColor0
        font.pixelSize: appUi.dpiScaling(text.length ? 14 : 12)
        background: Rectangle {
            border.width: 1
            border.color: Constants.colors.neuterColor3
            radius: appUi.dpiScaling(Constants.radius)
        }

        onTextChanged: phoneNumberCommponent.phoneNumber = text
    }

    Text {
        id: errorLine
        x: appUi.dpiScaling(8)
        y: codeBox.y + codeBox.height + appUi.dpiScaling(4)
        visible: phoneNumberCommponent.errorMsg !== ""
        text: phoneNumberCommponent.errorMsg
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: appUi.dpiScaling(12)
        color: Constants.colors.applyColorA0
    }

    C2.Popup {
        id: codeList
        objectName: "codeList"
        x: codeBox.x
        y: codeBox.y + codeBox.height + appUi.dpiScaling(8)
        width: appUi.dpiScaling(212)
        height: appUi.dpiScaling(200)
        padding: 0
        closePolicy: C2.Popup.CloseOnEscape | C2.Popup.CloseOnReleaseOutside
        background: Rectangle {
            border.width: 1
            border.color: Constants.colors.neuterColor3
        }

        contentItem: ListView {
            id: codeRows
            objectName: "codeRows"
            clip: true
            model: regions
            boundsBehavior: Flickable.StopAtBounds
            C2.ScrollBar.vertical: C2.ScrollBar { }

            delegate: Rectangle {
                objectName: "codeRow"
                width: codeRows.width
                height: appUi.dpiScaling(24)
                color: rowArea.containsMouse ? Constants.colors.neuterColor5 : "white"

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: appUi.dpiScaling(10)
                    text: phoneNumberCommponent.regionName(codetext)
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor0
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: appUi.dpiScaling(16)
                    text: phoneNumberCommponent.regionCode(codetext)
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(12)
                    color: Constants.colors.neuterColor0
                }

                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        phoneNumberCommponent.countriesCode = phoneNumberCommponent.regionCode(codetext)
                        codeList.close()
                    }
                }
            }
        }
    }
}
