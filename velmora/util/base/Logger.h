#pragma once
// Logging for the life of velmora's main(): makes the log directory, starts the removal
// of outdated logs on the thread pool and installs the LogHandler.

#include <QString>

namespace velmora {

class Logger {
public:
    explicit Logger(const QString &logDir);
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

private:
    QString m_logDir;
};

} // namespace velmora
