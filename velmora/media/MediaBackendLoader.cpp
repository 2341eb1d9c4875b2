#include "MediaBackendLoader.h"

#include <QDebug>
#include <QElapsedTimer>

#include <gst/gst.h>

namespace velmora {

void MediaBackendLoader::load()
{
    QElapsedTimer clock;
    clock.start();
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        qWarning() << "Fail to initialise GStreamer:" << (error ? error->message : "unknown");
        g_clear_error(&error);
        emit loaded(false);
        return;
    }
    // Making a playbin once loads its plug-in's libraries here; they stay loaded.
    if (GstElement *bin = gst_element_factory_make("playbin", nullptr))
        gst_object_unref(bin);
    qDebug() << "Media back end loaded in" << clock.elapsed() << "ms";
    emit loaded(true);
}

} // namespace velmora
