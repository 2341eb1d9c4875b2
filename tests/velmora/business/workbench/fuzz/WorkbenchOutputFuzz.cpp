// libFuzzer target for the reader of the workbench program's output: any bytes, cut into
// reads at places the input chooses, must give the same objects as one read of the whole,
// each a complete "{...}" no longer than the cap, and every one must be parseable or
// rejected by the JSON parser without harm.
#include "business/workbench/JsonObjectStream.h"

#include <QJsonDocument>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kCap = 256;

void check(const QList<QByteArray> &objects)
{
    for (const QByteArray &object : objects) {
        if (!object.startsWith('{') || !object.endsWith('}') || object.size() > kCap + 1)
            std::abort();
        QJsonDocument::fromJson(object);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = data[0] % 16 + 1; // read size chosen by the input
    const QByteArray text(reinterpret_cast<const char *>(data + 1), int(size - 1));

    velmora::JsonObjectStream whole(kCap);
    const QList<QByteArray> expected = whole.feed(text);
    check(expected);

    velmora::JsonObjectStream pieces(kCap);
    QList<QByteArray> found;
    for (int at = 0; at < text.size(); at += int(step))
        found += pieces.feed(text.mid(at, int(step)));
    if (found != expected)
        std::abort();
    return 0;
}
