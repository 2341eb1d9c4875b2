// A window file that does not load: its root type does not exist.
import QtQuick 2.11

NoSuchWindowType {
}
