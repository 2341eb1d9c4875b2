#pragma once
// The resource paths of the 79 files the program compiles ahead of time ("/main.qml",
// "/js/constants.js", the top-level screens, "/library/..." and "/parts/..."). No other
// file may be compiled; a screen that is not written yet is simply absent.

#include <QStringList>

namespace velmora::test {

class ScreenPaths {
public:
    static const QStringList &compiled();
};

} // namespace velmora::test
