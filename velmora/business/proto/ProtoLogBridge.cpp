/*
 * Routes the protobuf runtime's log lines into Qt logging: install() registers a handler that maps
 * each level to a Qt severity under one shared category.
 */
#include "business/proto/ProtoLogBridge.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QString>

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

namespace velmora {

namespace {

void onRuntimeLog(google::protobuf::LogLevel level, const char *file, int line, const std::string &message)
{
    // Built by hand because the qCInfo family of macros would record this function's position
    // instead of the runtime's.
    const QMessageLogger logger(file, line, nullptr);
    const QLoggingCategory &cat = ProtoLogBridge::category();
    const QString text = QString::fromStdString(message);
    switch (level) {
    // noquote() stops QDebug from putting the text in quotes and escaping its special characters.
    case google::protobuf::LOGLEVEL_INFO:
        logger.info(cat).noquote() << text;
        return;
    case google::protobuf::LOGLEVEL_WARNING:
        logger.warning(cat).noquote() << text;
        return;
    default:
        // A fatal line is followed by the runtime's own exception; qFatal would abort first.
        logger.critical(cat).noquote() << text;
        return;
    }
}

} // namespace

void ProtoLogBridge::install()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    google::protobuf::SetLogHandler(&onRuntimeLog);
}

const QLoggingCategory &ProtoLogBridge::category()
{
    // A function-local static is built on first use, thread-safely, and lives on, so the returned
    // reference stays valid for later log lines.
    static const QLoggingCategory cat("velmora.proto");
    return cat;
}

} // namespace velmora
