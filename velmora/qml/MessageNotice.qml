// The page of the notification settings in the settings window; its content comes later.
import QtQuick 2.11

Item {
}
