// The page of the user's own data in the settings window; its content comes later.
import QtQuick 2.11

Item {
}
