// The media viewer: one picture, animated picture or video of a conversation, or a large
// portrait. Pictures zoom (wheel and toolbar), drag when zoomed, rotate in quarter turns and
// switch between fitted and original size; messages step to the previous or next media
// message of their conversation through mediaModel; videos play with their own control bar.
// The size, zoom, drag-limit, rotation and time-text rules are functions of the window.
import QtQuick 2.11
import QtQuick.Controls 2.4 as C2
import QtMultimedia 5.13
import Velmora.Windows 1.0
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: mediaWindow

    property var parentWindow
    property var message
    readonly property var attachment: message && message.attachment ? message.attachment : ({})
    readonly property int contentType: message ? message.normalContentType : 0
    property bool init: contentType < 0
    property bool sizeSettled: false
    readonly property bool videoOrImage: contentType === 4
    property bool showControlBar: true
    property real operateFactor: 1.0
    property int imageRotate: 0
    readonly property bool downloadable: !!message && message.permission !== 2
    property bool finalizing: false
    readonly property string mediaPath: contentType > 0 ? (attachment.path || "")
                                      : contentType === -1 ? contactDetailModel.hqPortrait
                                      : addressbookDetailModel.hqPortrait
    property real currentStandard: 1.0
    property bool ready: false
    readonly property bool isGif: !!attachment.isGif
    readonly property real mediaWidth: attachment.width || 0
    readonly property real mediaHeight: attachment.height || 0
    property var contextMenu: null
    property alias container: container
    property alias viewLoader: viewLoader
    property alias player: player
    property alias controlBar: controlBar
    property alias controlBarTimer: controlBarTimer
    property alias prevNavi: prevNavi
    property alias nextNavi: nextNavi
    property alias ctrlWrap: ctrlWrap

    function rotated() {
        return imageRotate === 90 || imageRotate === 270
    }

    function chooseView() {
        if (contentType < 0)
            return portraitView
        if (videoOrImage)
            return videoView
        return isGif ? animatedImageView : imageView
    }

    function setView() {
        if (!viewLoader.sourceComponent)
            viewLoader.sourceComponent = chooseView()
    }

    function showSaveDialogHandler(source, folder, target, filters) {
        saveDialog.openFor(source, folder, target, filters)
    }

    function rightKeyMenu(mouse) {
        if (mouse.button !== Qt.RightButton)
            return
        var messageId = message.messageId
        var entries = [{ title: qsTr("Copy"), shortcut: "", icon: "", status: true,
                         operation: function() { dialogModel.copyMessage(messageId) } }]
        if (downloadable) {
            entries.push({ title: qsTr("Forward"), shortcut: "", icon: "", status: true,
                           operation: function() { mediaWindow.forward() } })
            entries.push({ title: qsTr("Save As"), shortcut: "", icon: "", status: true,
                           operation: function() { mediaModel.saveAsMessage(messageId) } })
        }
        if (contextMenu)
            contextMenu.destroy()
        var component = Qt.createComponent("parts/RightKeyMenu.qml")
        contextMenu = component.createObject(mediaWindow.contentItem, { rightkeymodel: entries })
        contextMenu.popup()
    }

    // Through appUi, so the selection window is tracked with the others and closed at logout.
    function forward() {
        appUi.createSelectWindow({ from: 0, messId: message.messageId }, mediaWindow)
    }

    function middleKeyEvent(wheel) {
        var delta = wheel.angleDelta.y / 1200 * operateFactor
        if (delta > 0)
            zoomIn(delta)
        else
            zoomOut(-delta)
    }

    function zoomIn(factor) {
        var scale = Math.max(mediaWidth / container.width, mediaHeight / container.height)
        var ceiling = scale > 1 ? 5 * scale : 5
        if (operateFactor < ceiling)
            operateFactor += factor
    }

    function zoomOut(factor) {
        if (operateFactor > 0.2)
            operateFactor -= factor
    }

    // The drag range of a zoomed picture, with the sides swapped at a quarter turn.
    function updateDragLimit(area, factor) {
        var target = area.drag.target
        if (!target)
            return
        var r = rotated()
        var w = r ? target.height : target.width
        var h = r ? target.width : target.height
        var dx = Math.max(0, ((w * factor - container.width) / 2) / factor)
        var dy = Math.max(0, ((h * factor - container.height) / 2) / factor)
        var rangeX = r ? dy : dx
        var rangeY = r ? dx : dy
        area.drag.minimumX = -rangeX
        area.drag.maximumX = rangeX
        area.drag.minimumY = -rangeY
        area.drag.maximumY = rangeY
        if (factor > 1) {
            target.x = target.x - target.x / (factor * factor)
            target.y = target.y - target.y / (factor * factor)
        } else {
            target.x = 0
            target.y = 0
        }
    }

    function handleSizeChanged(mediaItem, containerWidth, containerHeight, width, height) {
        if (containerWidth <= 0 || containerHeight <= 0)
            return
        if (!sizeSettled) {
            sizeSettled = true
            updateWindowSize(width, height)
            return
        }
        operateFactor = operateFactor + (1 - operateFactor) / 20
        updateImageSize(mediaItem, containerWidth, containerHeight, width, height)
    }

    // Sized to the media within the owner's screen (where the viewer opens), centred as
    // before and wholly on that screen.
    function updateWindowSize(width, height) {
        var screenOf = transientParent || mediaWindow
        var area = WindowPlacement.availableArea(screenOf)
        var roomWidth = area.width - 20
        var roomHeight = area.height - 100
        var newWidth
        var newHeight
        if (height / roomHeight > width / roomWidth) {
            newHeight = Math.min(height, roomHeight)
            newWidth = newHeight * width / height
        } else {
            newWidth = Math.min(width, roomWidth)
            newHeight = newWidth * height / width
        }
        newWidth += mediaWindow.width - container.width
        newHeight += mediaWindow.height - container.height
        newWidth = Math.max(newWidth, minimumWidth)
        newHeight = Math.max(newHeight, minimumHeight)
        var around = parentWindow && parentWindow.width >= newWidth ? parentWindow : mediaWindow
        var aroundHigh = parentWindow && parentWindow.height >= newHeight ? parentWindow : mediaWindow
        var centred = Qt.rect(around.x + (around.width - newWidth) / 2,
                              aroundHigh.y + (aroundHigh.height - newHeight) / 2, newWidth, newHeight)
        var place = WindowPlacement.keptOnScreen(centred, screenOf)
        x = place.x
        y = place.y
        mediaWindow.width = newWidth
        mediaWindow.height = newHeight
    }

    function updateImageSize(item, containerWidth, containerHeight, width, height) {
        var shownWidth
        var shownHeight
        if (width / containerWidth < height / containerHeight) {
            shownHeight = Math.min(height, containerHeight)
            shownWidth = shownHeight * width / height
        } else {
            shownWidth = Math.min(width, containerWidth)
            shownHeight = shownWidth * height / width
        }
        item.width = Math.max(1, shownWidth)
        item.height = Math.max(1, shownHeight)
    }

    // The factor that counts as fitted after a quarter turn: r the turn is a quarter or three,
    // small the media fits inside the container's smaller side, ir and cr the aspect ratios
    // (rounded to two decimals) of the media (mw x mh) and the container (cw x ch).
    function rotationFactor(r, small, ir, cr, mw, mh, cw, ch) {
        if (!r || small || ir === 1 || cr === 1)
            return 1
        if (ir < 1 && cr > 1)
            return Math.min(mh / ch, cr, 1 / ir)
        if (ir < 1 && cr < 1)
            return Math.max(ir, cr)
        if (ir > 1 && cr < 1)
            return Math.min(ir, 1 / cr)
        return Math.max(ch / mw, 1 / ir, 1 / cr)
    }

    function rotate() {
        imageRotate = imageRotate === 270 ? 0 : imageRotate + 90
        var ir = Math.round(mediaWidth / mediaHeight * 100) / 100
        var cr = Math.round(container.width / container.height * 100) / 100
        var small = Math.max(mediaWidth, mediaHeight) < Math.min(container.width, container.height)
        var r = rotated()
        appUi.log("rotate:", r, "small:", small, "both differ from 1:", ir !== 1 && cr !== 1, "ir:", ir,
                  "media:", mediaWidth, mediaHeight, "cr:", cr, "container:", container.width, container.height)
        currentStandard = rotationFactor(r, small, ir, cr, mediaWidth, mediaHeight,
                                         container.width, container.height)
        if (ctrlWrap.item)
            ctrlWrap.item.sizeButton.defaultState = true
    }

    function timeStr(t) {
        var seconds = Math.floor(Math.max(0, t) / 1000)
        var two = function(n) { return n < 10 ? "0" + n : String(n) }
        var hours = Math.floor(seconds / 3600)
        var text = two(Math.floor(seconds % 3600 / 60)) + ":" + two(seconds % 60)
        return hours > 0 ? two(hours) + ":" + text : text
    }

    function showMessage() {
        if (!message) {
            appUi.warn("No message to view")
            return
        }
        if (!init) {
            mediaModel.beginNavigate(message.dialogId, message.messageId)
            init = true
        }
        showControlBar = true
        operateFactor = 1
        player.failed = false
        prevNavi.navigatable = mediaModel.canNavigatePrev
        nextNavi.navigatable = mediaModel.canNavigateNext
        // The new message's own size: the properties bound to it may still hold the last
        // one's while its change is handled here.
        var media = message.attachment || {}
        handleSizeChanged(viewLoader, container.width, container.height, media.width || 0, media.height || 0)
    }

    // A step keeps the current media unless the new message's file exists and is not empty.
    function step(forward) {
        viewLoader.sourceComponent = undefined
        ready = false
        var text = forward ? mediaModel.navigateNext() : mediaModel.navigatePrev()
        var next = null
        try {
            next = JSON.parse(text)
        } catch (error) {
            next = null
        }
        if (next && next.attachment && desktopFunc.realFile(next.attachment.path)) {
            imageRotate = 0
            currentStandard = 1
            message = next
            ctrlWrap.sourceComponent = undefined
            ctrlWrap.sourceComponent = ctrl
        }
        Qt.callLater(setView)
    }

    windowTitle: qsTr("Image preview")
    dynamicWindowFlag: !parentWindow
    minimumWidth: contentType < 0 ? Constants.window.portrait.width : Constants.window.media.width
    minimumHeight: contentType < 0 ? Constants.window.portrait.height : Constants.window.media.height

    onMessageChanged: showMessage()
    onMediaPathChanged: {
        if (ctrlWrap.item)
            ctrlWrap.item.sizeButton.settle()
    }
    onWidthChanged: {
        if (ctrlWrap.item)
            ctrlWrap.item.sizeButton.settle()
    }
    onHeightChanged: {
        if (ctrlWrap.item)
            ctrlWrap.item.sizeButton.settle()
    }
    onClosing: {
        finalizing = true
        player.stop()
        mediaModel.endNavigate()
    }

    Component.onCompleted: {
        mediaModel.showSaveDialog.connect(showSaveDialogHandler)
        showMessage()
        setView()
    }
    Component.onDestruction: mediaModel.showSaveDialog.disconnect(showSaveDialogHandler)

    // A toolbar icon: dimmed at `dim`, inert unless `active`.
    component ToolIcon: Image {
        id: toolIcon
        property bool active: true
        property real dim: 0.6
        signal clicked()
        width: appUi.dpiScaling(20)
        height: appUi.dpiScaling(20)
        sourceSize: Qt.size(width, height)
        opacity: dim
        MouseArea {
            anchors.fill: parent
            visible: toolIcon.active
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onEntered: toolIcon.opacity = 1
            onExited: toolIcon.opacity = toolIcon.dim
            onClicked: toolIcon.clicked()
        }
    }

    // An item, not a column: the toolbar keeps its own place 15 below the picture.
    content: Item {
        anchors.fill: parent

        Rectangle {
            id: container
            objectName: "container"
            width: parent.width
            height: parent.height - ctrlWrap.height - appUi.dpiScaling(30)
            color: "transparent"
            clip: true
            focus: true

            onWidthChanged: {
                forceActiveFocus()
                mediaWindow.handleSizeChanged(viewLoader, width, height, mediaWindow.mediaWidth, mediaWindow.mediaHeight)
            }
            onHeightChanged: {
                forceActiveFocus()
                mediaWindow.handleSizeChanged(viewLoader, width, height, mediaWindow.mediaWidth, mediaWindow.mediaHeight)
            }
            Keys.onLeftPressed: prevNavi.navigate()
            Keys.onRightPressed: nextNavi.navigate()

            Parts.Loading {
                objectName: "spinner"
                anchors.centerIn: parent
                size: 24
                visible: !mediaWindow.ready && !player.failed
                running: visible
            }

            // A clip that cannot start says so, with a way to load it again.
            Column {
                objectName: "playFailure"
                // Over the video's own mouse area, which lies above it otherwise.
                z: 1
                anchors.centerIn: parent
                spacing: appUi.dpiScaling(16)
                visible: player.failed

                Text {
                    objectName: "playFailureText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("The video cannot be played")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }

                Parts.NormalButton {
                    objectName: "playAgain"
                    anchors.horizontalCenter: parent.horizontalCenter
                    btnWidth: 88
                    btnHeight: 32
                    btnText: qsTr("Try again")
                    btnClickFn: function() { player.tryAgain() }
                }
            }

            Loader {
                id: viewLoader
                objectName: "viewLoader"
                anchors.centerIn: parent
                scale: mediaWindow.operateFactor
                rotation: mediaWindow.imageRotate
            }

            MediaPlayer {
                id: player
                objectName: "player"
                // GStreamer gives up starting a clip's video surface when this window's thread
                // does not answer within its own second (a busy machine) and ends the clip with
                // an error; loaded again, it plays. A clip that keeps failing, or that has not
                // loaded within startBound, is shown as failed until the person tries again.
                property bool reloading: false
                property string restartedClip: ""
                property int restarts: 0
                property bool failed: false
                readonly property int startBound: 20000

                function restart() {
                    var clip = mediaWindow.attachment.path || ""
                    if (mediaWindow.finalizing || !mediaWindow.videoOrImage || clip === "")
                        return
                    if (restartedClip !== clip) {
                        restartedClip = clip
                        restarts = 0
                    }
                    if (restarts >= 2) {
                        failed = true
                        return
                    }
                    ++restarts
                    reload()
                }

                function reload() {
                    reloading = true
                    reloading = false
                    if (source != "")
                        startGuard.restart()
                }

                function tryAgain() {
                    appUi.log("Media player tries the clip again")
                    failed = false
                    restarts = 0
                    reload()
                }

                source: mediaWindow.videoOrImage && !reloading ? (mediaWindow.attachment.path || "") : ""
                onSourceChanged: {
                    if (source != "")
                        startGuard.restart()
                }
                onStatusChanged: {
                    appUi.log("Media player status: ", status)
                    if (status === MediaPlayer.Loaded && !mediaWindow.finalizing) {
                        startGuard.stop()
                        failed = false
                        mediaWindow.ready = true
                        play()
                    }
                }
                onPlaybackStateChanged: {
                    appUi.log("Media player playing state: ", playbackState)
                    mediaWindow.showControlBar = true
                    // The bar's 3 s count from the start of play, not from the window: a
                    // slow load must not start the clip with its bar already gone.
                    if (playbackState === MediaPlayer.PlayingState)
                        controlBarTimer.restart()
                    else
                        controlBarTimer.stop()
                }
                onError: {
                    appUi.warn("Media player error: " + errorString)
                    Qt.callLater(restart)
                }
                onDurationChanged: {
                    if (duration !== 0)
                        appUi.log("mediaPlayer duration has changed to:", duration)
                }
            }

            // A clip that neither loads nor fails (its back end still busy) is not left as a
            // silent box: past the bound it is shown as failed; a late load still plays it.
            Timer {
                id: startGuard
                interval: player.startBound
                onTriggered: {
                    if (mediaWindow.finalizing || mediaWindow.ready)
                        return
                    appUi.log("Media player did not load the clip within", interval, "ms")
                    player.failed = true
                }
            }

            Timer {
                id: controlBarTimer
                interval: 3000
                onTriggered: mediaWindow.showControlBar = false
            }

            Rectangle {
                id: controlBar
                objectName: "controlBar"

                readonly property real videoScale: Math.max(mediaWindow.mediaWidth / container.width,
                                                            mediaWindow.mediaHeight / container.height)
                readonly property real shownHeight: mediaWindow.mediaHeight / videoScale * mediaWindow.operateFactor

                // A clip that cannot start has no position or time to show: the notice
                // stands alone.
                visible: mediaWindow.videoOrImage && mediaWindow.showControlBar && !player.failed
                width: mediaWindow.mediaWidth / videoScale * mediaWindow.operateFactor
                height: appUi.dpiScaling(40)
                anchors.horizontalCenter: parent.horizontalCenter
                y: (container.height + shownHeight) / 2 - height
                color: Constants.colors.neuterColor7

                Row {
                    anchors.fill: parent
                    anchors.margins: appUi.dpiScaling(10)
                    spacing: appUi.dpiScaling(10)

                    Image {
                        id: volumeIcon
                        objectName: "volumeIcon"
                        property real remembered: 1
                        anchors.verticalCenter: parent.verticalCenter
                        width: appUi.dpiScaling(24)
                        height: width
                        source: player.volume > 0 ? "qrc:/voice1.png" : "qrc:/voice0.png"
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                if (player.volume > 0) {
                                    volumeIcon.remembered = player.volume
                                    player.volume = 0
                                } else {
                                    player.volume = volumeIcon.remembered
                                }
                            }
                        }
                    }

                    Image {
                        objectName: "playIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        width: appUi.dpiScaling(24)
                        height: width
                        source: player.playbackState === MediaPlayer.PlayingState ? "qrc:/pause.png" : "qrc:/play.png"
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                if (player.playbackState === MediaPlayer.PlayingState)
                                    player.pause()
                                else
                                    player.play()
                            }
                        }
                    }

                    Text {
                        id: positionText
                        objectName: "positionText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: mediaWindow.timeStr(player.position)
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.neuterColor4
                    }

                    C2.Slider {
                        id: slider
                        objectName: "slider"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, controlBar.width - appUi.dpiScaling(20 + 24 + 24 + 40)
                                        - positionText.width - durationText.width)
                        from: 0
                        to: Math.max(1, player.duration)
                        value: player.position
                        onMoved: player.seek(value)
                        background: Rectangle {
                            x: slider.leftPadding
                            y: slider.topPadding + slider.availableHeight / 2 - height / 2
                            width: slider.availableWidth
                            height: 2
                            radius: 1
                            color: Constants.colors.neuterColor10
                            Rectangle {
                                width: slider.visualPosition * parent.width
                                height: parent.height
                                radius: 1
                                color: Constants.colors.neuterColor4
                            }
                        }
                        handle: Rectangle {
                            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                            y: slider.topPadding + slider.availableHeight / 2 - height / 2
                            width: 10
                            height: 10
                            radius: 5
                            color: slider.pressed ? Constants.colors.mainColor0 : Constants.colors.neuterColor4
                        }
                    }

                    Text {
                        id: durationText
                        objectName: "durationText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: mediaWindow.timeStr(player.duration)
                        textFormat: Text.PlainText
                        renderType: Text.NativeRendering
                        font.pixelSize: appUi.dpiScaling(14)
                        color: Constants.colors.neuterColor4
                    }
                }
            }
        }

        Loader {
            id: ctrlWrap
            objectName: "ctrlWrap"
            anchors.horizontalCenter: parent.horizontalCenter
            height: appUi.dpiScaling(20)
            y: container.height + appUi.dpiScaling(15)
            sourceComponent: ctrl
        }
    }

    Parts.MediaNaviButton {
        id: prevNavi
        objectName: "prevNavi"
        prev: true
        opposite: nextNavi
        visible: mediaWindow.contentType > 0
        x: appUi.dpiScaling(20)
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -appUi.dpiScaling(28)
        onNavigated: mediaWindow.step(false)
    }

    Parts.MediaNaviButton {
        id: nextNavi
        objectName: "nextNavi"
        next: true
        opposite: prevNavi
        visible: mediaWindow.contentType > 0
        anchors.right: parent.right
        anchors.rightMargin: appUi.dpiScaling(20)
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -appUi.dpiScaling(28)
        onNavigated: mediaWindow.step(true)
    }

    Component {
        id: ctrl

        Row {
            objectName: "ctrl"
            property alias sizeButton: imageSizeBtn
            spacing: appUi.dpiScaling(10)

            ToolIcon {
                objectName: "zoomIn"
                source: "qrc:/zoomIn.svg"
                dim: mediaWindow.videoOrImage ? 0.2 : 0.6
                active: !mediaWindow.videoOrImage
                onClicked: mediaWindow.zoomIn(0.2 * mediaWindow.operateFactor)
            }

            ToolIcon {
                objectName: "zoomOut"
                source: "qrc:/zoomOut.svg"
                dim: mediaWindow.videoOrImage ? 0.2 : 0.6
                active: !mediaWindow.videoOrImage
                onClicked: mediaWindow.zoomOut(0.2 * mediaWindow.operateFactor)
            }

            ToolIcon {
                objectName: "rotate"
                visible: mediaWindow.contentType > 0
                source: "qrc:/rotate.svg"
                dim: mediaWindow.videoOrImage ? 0.2 : 0.6
                active: !mediaWindow.videoOrImage
                onClicked: mediaWindow.rotate()
            }

            ToolIcon {
                id: imageSizeBtn
                objectName: "imageSizeBtn"

                readonly property real imgFactor: mediaWindow.operateFactor
                property bool smallImg: false
                property bool defaultState: true

                // Whether the picture fits the container at its own size.
                function fits(turned) {
                    var w = turned ? mediaWindow.mediaHeight : mediaWindow.mediaWidth
                    var h = turned ? mediaWindow.mediaWidth : mediaWindow.mediaHeight
                    return w <= container.width && h <= container.height
                }
                function inert() {
                    return mediaWindow.videoOrImage || (smallImg && imgFactor === 1)
                }
                function resetSizeBtn() {
                    smallImg = fits(mediaWindow.rotated())
                    dim = inert() ? 0.2 : 0.6
                    opacity = dim
                }
                // On a new picture or window size: without rotation.
                function settle() {
                    smallImg = fits(false)
                    dim = smallImg || mediaWindow.videoOrImage ? 0.2 : 0.6
                    opacity = dim
                }
                function toggle() {
                    var r = mediaWindow.rotated()
                    var fitted = r ? mediaWindow.currentStandard : 1
                    if (defaultState && !smallImg) {
                        defaultState = false
                        var sx = (r ? mediaWindow.mediaHeight : mediaWindow.mediaWidth) / container.width
                        var sy = (r ? mediaWindow.mediaWidth : mediaWindow.mediaHeight) / container.height
                        if (sx > 1 || sy > 1) {
                            mediaWindow.operateFactor *= Math.max(sx, sy)
                            return
                        }
                    }
                    defaultState = true
                    mediaWindow.operateFactor = fitted
                }

                visible: mediaWindow.contentType > 0
                source: defaultState ? "qrc:/originalsize.svg" : "qrc:/defaultsize.svg"
                active: !inert()
                onImgFactorChanged: resetSizeBtn()
                onDefaultStateChanged: resetSizeBtn()
                onClicked: toggle()
                Component.onCompleted: resetSizeBtn()
            }

            ToolIcon {
                objectName: "download"
                visible: mediaWindow.contentType > 0
                source: "qrc:/imageDownload.svg"
                dim: mediaWindow.downloadable ? 0.6 : 0.2
                active: mediaWindow.downloadable
                onClicked: mediaModel.saveAsMessage(mediaWindow.message.messageId)
            }
        }
    }

    // A picture view: dragged when zoomed, wheel zoom, and for messages the context menu.
    component PictureArea: MouseArea {
        id: pictureArea
        readonly property real factor: mediaWindow.operateFactor
        property bool menu: true
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        drag.axis: Drag.XAndYAxis
        drag.minimumX: 0
        drag.maximumX: 0
        drag.minimumY: 0
        drag.maximumY: 0
        onFactorChanged: mediaWindow.updateDragLimit(pictureArea, factor)
        onWheel: mediaWindow.middleKeyEvent(wheel)
        onClicked: {
            if (menu)
                mediaWindow.rightKeyMenu(mouse)
        }
    }

    Component {
        id: portraitView

        Item {
            objectName: "portraitView"
            Image {
                id: thePortrait
                objectName: "thePortrait"
                width: parent.width
                height: parent.height
                fillMode: Image.PreserveAspectFit
                source: mediaWindow.mediaPath
                onStatusChanged: mediaWindow.ready = status === Image.Ready
                Component.onCompleted: mediaWindow.ready = status === Image.Ready
            }
            PictureArea {
                menu: false
                drag.target: thePortrait
                cursorShape: mediaWindow.operateFactor > 1 ? Qt.SizeAllCursor : Qt.ArrowCursor
            }
        }
    }

    Component {
        id: imageView

        Item {
            objectName: "imageView"
            Image {
                id: theImage
                objectName: "theImage"
                width: parent.width
                height: parent.height
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                cache: false
                sourceSize: Qt.size(Math.min(mediaWindow.mediaWidth, 4096), Math.min(mediaWindow.mediaHeight, 4096))
                source: mediaWindow.mediaPath
                onStatusChanged: mediaWindow.ready = status === Image.Ready
            }
            PictureArea {
                drag.target: theImage
                cursorShape: theImage.width * mediaWindow.operateFactor > container.width
                             || theImage.height * mediaWindow.operateFactor > container.height
                             ? Qt.SizeAllCursor : Qt.ArrowCursor
            }
        }
    }

    Component {
        id: animatedImageView

        Item {
            objectName: "animatedImageView"
            AnimatedImage {
                id: theAnimate
                objectName: "theAnimate"
                width: parent.width
                height: parent.height
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: mediaWindow.mediaPath
                onStatusChanged: mediaWindow.ready = status === Image.Ready
            }
            PictureArea {
                drag.target: theAnimate
                cursorShape: theAnimate.width * mediaWindow.operateFactor > container.width
                             || theAnimate.height * mediaWindow.operateFactor > container.height
                             ? Qt.SizeAllCursor : Qt.ArrowCursor
            }
        }
    }

    Component {
        id: videoView

        Item {
            objectName: "videoView"
            VideoOutput {
                id: canvas
                objectName: "canvas"
                anchors.centerIn: parent
                // At the clip's own size, scaled to fit the container by the scene: the output
                // lays its picture out anew for a new size only while the clip plays, so an
                // ended or paused clip sized anew would keep its last picture at the old size in
                // its top-left corner. A scale moves the picture the output already holds.
                width: mediaWindow.mediaWidth
                height: mediaWindow.mediaHeight
                scale: 1 / controlBar.videoScale
                source: player
                // An ended clip keeps its last frame under the play mark.
                flushMode: VideoOutput.LastFrame

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: player.playbackState === MediaPlayer.PlayingState
                    onEntered: {
                        mediaWindow.showControlBar = true
                        controlBarTimer.restart()
                    }
                    onDoubleClicked: {
                        if (player.playbackState === MediaPlayer.PlayingState)
                            player.pause()
                        else
                            player.play()
                    }
                }
            }

            // Outside the scaled output: the mark keeps its own size.
            Image {
                objectName: "videoPlayMark"
                anchors.centerIn: parent
                width: appUi.dpiScaling(40)
                height: width
                // Over a clip that cannot start, the notice offers the way to try again.
                visible: player.playbackState !== MediaPlayer.PlayingState && !player.failed
                source: "qrc:/videoplay.svg"
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: player.play()
                }
            }
        }
    }
}
