// The context menu of every screen, built from rightkeymodel: one item per entry, showing
// its title and calling its operation() when triggered.
import QtQuick 2.11
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as C1Styles
import "../js/constants.js" as Constants

C1.Menu {
    id: commonrightkeymenu

    property var rightkeymodel: []
    property int menuwidth: 110
    property int rightkeystatus: 0

    onAboutToShow: rightkeystatus = 1
    onAboutToHide: rightkeystatus = 0

    Instantiator {
        model: commonrightkeymenu.rightkeymodel
        delegate: C1.MenuItem {
            text: qsTr(modelData.title)
            onTriggered: commonrightkeymenu.rightkeymodel[index].operation()
        }
        onObjectAdded: commonrightkeymenu.insertItem(index, object)
        onObjectRemoved: commonrightkeymenu.removeItem(object)
    }

    style: C1Styles.MenuStyle {
        frame: Rectangle {
            color: Constants.colors.neuterColor5
            border.width: 1
            border.color: Constants.colors.neuterColor3
        }
        // The item's own size: the style's default panel takes its size from the label alone.
        // The menu is as wide as its widest entry, so an entry wider than the menu's width
        // makes the menu wider rather than losing the end of its label.
        menuItemPanel: Rectangle {
            implicitWidth: Math.max(appUi.dpiScaling(commonrightkeymenu.menuwidth - 32),
                                    Math.ceil(label.implicitWidth) + 2 * label.x)
            implicitHeight: appUi.dpiScaling(30)
            color: styleData.selected ? Constants.colors.neuterColor2 : Constants.colors.neuterColor5
            Rectangle {
                width: parent.width
                height: 1
                visible: styleData.index > 0
                color: Constants.colors.neuterColor3
            }
            Text {
                id: label
                objectName: "menuLabel"
                x: appUi.dpiScaling(12)
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 2 * x
                text: styleData.text
                elide: Text.ElideRight
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor0
            }
        }
    }
}
