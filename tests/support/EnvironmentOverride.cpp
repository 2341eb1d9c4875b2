#include "EnvironmentOverride.h"

#include <QFile>

namespace velmora::test {

EnvironmentOverride::~EnvironmentOverride()
{
    // Latest first, so a variable set twice gets its first value back.
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->wasSet)
            qputenv(it->name.constData(), it->value);
        else
            qunsetenv(it->name.constData());
    }
}

void EnvironmentOverride::set(const char *name, const QString &value)
{
    m_saved.append({QByteArray(name), qEnvironmentVariableIsSet(name), qgetenv(name)});
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, QFile::encodeName(value));
}

} // namespace velmora::test
