// Hosts one message bubble as a row of the conversation page does: the bubble is loaded
// into the Loader `messpart`, whose properties are the bubble context (given as `bubble`,
// a map of those properties; missing ones keep a row's defaults), inside ids of the page
// (`comtactMess`, `avatarwrap`, `messageRow`, `allMessageList`, `rightcolunm`) and beside
// the row's `message` record and `index`. `item` is the bubble.
import QtQuick 2.11

Item {
    id: comtactMess

    property url source
    property var bubble: ({})
    property var message: ({ messageId: "m1" })
    property int index: 0
    property int rowX: 20
    property alias rightareawidth: rightcolunm.rightareawidth
    readonly property alias item: messpart.item
    readonly property alias list: allMessageList
    readonly property alias row: messageRow

    function field(name, fallback) {
        return bubble[name] !== undefined ? bubble[name] : fallback
    }

    width: 600
    height: 300

    Item {
        id: rightcolunm
        property int rightareawidth: 500
    }

    QtObject {
        id: allMessageList
        property var editMsgId: -1
        property int editStart: 0
        property int editEnd: 0
        signal messageListClick()
        signal chooseMsgIndex(int index)
        signal chooseTextEdit(int index)
    }

    Row {
        id: messageRow
        x: comtactMess.rowX
        y: comtactMess.rowX
        spacing: 8
        layoutDirection: messpart.sentfrom ? Qt.RightToLeft : Qt.LeftToRight

        Item {
            id: avatarwrap
            width: messpart.sentfrom ? 42 : 40
            height: 40
        }

        Loader {
            id: messpart
            property int type: comtactMess.field("type", 1)
            property bool sentfrom: comtactMess.field("sentfrom", false)
            property string author: comtactMess.field("author", "")
            property string authorid: comtactMess.field("authorid", "")
            property string originId: comtactMess.field("originId", "")
            property string originName: comtactMess.field("originName", "")
            property int permission: comtactMess.field("permission", 1)
            property bool unsupported: comtactMess.field("unsupported", false)
            property string text: comtactMess.field("text", "")
            property string rawtext: comtactMess.field("rawtext", "")
            property string timestamp: comtactMess.field("timestamp", "")
            property int direction: comtactMess.field("direction", sentfrom ? 0 : 1)
            property int fromsource: comtactMess.field("fromsource", sentfrom ? 0 : 1)
            property string fileId: comtactMess.field("fileId", "")
            property string filepath: comtactMess.field("filepath", "")
            property string filename: comtactMess.field("filename", "")
            property string filesize: comtactMess.field("filesize", "")
            property int messprogress: comtactMess.field("messprogress", 0)
            property int status: comtactMess.field("status", 5)
            property int downloadStatus: comtactMess.field("downloadStatus", 0)
            property int errorReason: comtactMess.field("errorReason", 0)
            property int messstatus: comtactMess.field("messstatus", 1)
            property int duration: comtactMess.field("duration", 0)
            property string thumbnail: comtactMess.field("thumbnail", "")
            property size thumbsize: comtactMess.field("thumbsize", Qt.size(0, 0))
            property size mediasize: comtactMess.field("mediasize", Qt.size(0, 0))
            property bool listened: comtactMess.field("listened", true)
            property int messindex: comtactMess.index
            property var latitude: comtactMess.field("latitude", "")
            property var longitude: comtactMess.field("longitude", "")
            property string address: comtactMess.field("address", "")
            property bool playing: comtactMess.field("playing", false)
            property int reftype: comtactMess.field("reftype", 0)
            property string sharetitle: comtactMess.field("sharetitle", "")
            property string sharecontent: comtactMess.field("sharecontent", "")
            property string shareimg: comtactMess.field("shareimg", "")
            property string sharelink: comtactMess.field("sharelink", "")
            property bool ding: comtactMess.field("ding", false)
            property bool thumbGif: comtactMess.field("thumbGif", false)

            source: comtactMess.source
        }
    }
}
