// The download of a new version: the progress, polled from updateModel every 50 ms, and then
// the install button. Closing the window in any way stops the download. Without a main
// window (a forced update closed it) this window is the whole program, so leaving it quits.
import QtQuick 2.11
import QtQuick.Controls 2.5 as C2
import "library" as Library
import "parts" as Parts
import "js/constants.js" as Constants

Library.Window {
    id: updateDownloadWindow

    // Asked at the time: appUi sets and clears its entries in place, which no binding sees.
    function hasMainWindow() {
        return !!appUi.dynamicComponents.mainWindow
    }

    function closeThisWindow() {
        appUi.closeDynamicWindows("updateDownloadWindow")
    }

    // Quits when this window is the whole program; otherwise only closes it.
    function leave() {
        if (hasMainWindow()) {
            closeThisWindow()
            return
        }
        Qt.quit()
    }

    function install() {
        if (!updateModel.hasNew) {
            leave()
            return
        }
        if (!hasMainWindow()) {
            updateModel.install()
            return
        }
        var dialog = appUi.createConfirmDialog(updateDownloadWindow, {
            content: productFunc.zhName + qsTr("is running. Installation will log out. Do you want to continue?"),
            cancelEnabled: true,
            okLabel: qsTr("Install"),
            cancelLabel: qsTr("Later")
        })
        if (!dialog)
            return
        dialog.accepted.connect(function() { updateModel.install() })
        dialog.rejected.connect(updateDownloadWindow.closeThisWindow)
    }

    resizable: false
    windowTitle: qsTr("Download")
    realWidth: appUi.dpiScaling(Constants.window.updateDownload.width)
    realHeight: appUi.dpiScaling(Constants.window.updateDownload.height)
    closeFn: function() {
        if (hasMainWindow())
            return
        appUi.log("clixk X button,only update download window,quit app")
        Qt.quit()
    }

    onClosing: updateModel.abort()

    Connections {
        target: updateModel
        function onDownloadFailed() {
            cProgress.onStop()
            var dialog = appUi.createConfirmDialog(updateDownloadWindow, {
                customTitle: qsTr("Retry"),
                okLabel: qsTr("Retry"),
                content: qsTr("Download failed!"),
                cancelEnabled: true
            })
            if (!dialog)
                return
            dialog.accepted.connect(function() {
                cProgress.onStart()
                updateModel.upgrade()
            })
            dialog.rejected.connect(updateDownloadWindow.leave)
        }
        function onInstallFailed() {
            var dialog = appUi.createConfirmDialog(updateDownloadWindow, { content: qsTr("Install failed!") })
            if (dialog)
                dialog.accepted.connect(updateDownloadWindow.leave)
        }
    }

    content: Item {
        anchors.fill: parent

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            y: appUi.dpiScaling(56 - 24)

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: appUi.dpiScaling(80)
                height: appUi.dpiScaling(80)
                sourceSize: Qt.size(width, height)
                source: "qrc:/loginlogo.svg"
            }

            Text {
                objectName: "version"
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: appUi.dpiScaling(13)
                text: productFunc.zhName + " " + updateModel.version
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(14)
                color: Constants.colors.neuterColor0
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: appUi.dpiScaling(5)
                bottomPadding: appUi.dpiScaling(24)
                text: updateModel.versionDate
                textFormat: Text.PlainText
                renderType: Text.NativeRendering
                font.pixelSize: appUi.dpiScaling(12)
                color: Constants.colors.neuterColor1
            }

            Item {
                id: progressarea
                objectName: "progressarea"
                anchors.horizontalCenter: parent.horizontalCenter
                width: appUi.dpiScaling(248)
                height: appUi.dpiScaling(126)

                C2.ProgressBar {
                    id: cProgress
                    objectName: "cProgress"

                    property alias interval: poll.interval

                    function isRunning() {
                        return poll.running
                    }
                    function onStart() {
                        value = 0
                        poll.start()
                    }
                    function onStop() {
                        poll.stop()
                    }

                    width: parent.width
                    height: appUi.dpiScaling(8)
                    from: 0
                    to: 1

                    background: Rectangle {
                        implicitWidth: cProgress.width
                        implicitHeight: cProgress.height
                        radius: appUi.dpiScaling(4)
                        color: Constants.colors.neuterColor2
                    }

                    contentItem: Item {
                        Rectangle {
                            objectName: "progressFill"
                            width: cProgress.visualPosition * parent.width
                            height: parent.height
                            radius: appUi.dpiScaling(4)
                            color: Constants.colors.mainColor0
                        }
                    }

                    Timer {
                        id: poll
                        interval: 50
                        repeat: true
                        running: true
                        onTriggered: {
                            var progress = Number(updateModel.progress)
                            cProgress.value = progress / 100
                            if (progress < 100)
                                return
                            stop()
                            progressarea.visible = false
                            installarea.visible = true
                        }
                    }
                }

                Text {
                    objectName: "progressText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: cProgress.height + appUi.dpiScaling(27)
                    text: qsTr("Downloading,Completed ") + Math.round(cProgress.value * 100) + "%"
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.neuterColor0
                }
            }

            Item {
                id: installarea
                objectName: "installarea"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: false
                width: updateDownloadWindow.realWidth - appUi.dpiScaling(70)
                height: appUi.dpiScaling(130)

                Text {
                    id: downloaded
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Downloaded!")
                    textFormat: Text.PlainText
                    renderType: Text.NativeRendering
                    font.pixelSize: appUi.dpiScaling(14)
                    color: Constants.colors.mainColor0
                }

                Parts.NormalButton {
                    objectName: "installButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: downloaded.bottom
                    anchors.topMargin: appUi.dpiScaling(35)
                    btnWidth: 88
                    btnHeight: 32
                    btnFontSize: 14
                    btnText: qsTr("Install")
                    btnClickFn: function() {
                        updateDownloadWindow.install()
                    }
                }
            }
        }
    }
}
