#pragma once
// Sets up a screenshot process before its application object exists, on a running private
// X server: the xcb platform with Mesa's software OpenGL, so shader effects such as
// DropShadow render (the offscreen tests use the software backend, which draws none), and a
// fontconfig file in `folder` that includes the system's and resolves "Microsoft YaHei"
// (also by its Chinese name) to Noto Sans CJK SC, as FONTCONFIG_FILE.

#include <QString>

namespace velmora::test {

class XvfbServer;

void prepareScreenshots(const XvfbServer &display, const QString &folder);

} // namespace velmora::test
