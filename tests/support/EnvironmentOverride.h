#pragma once
// Variables of the test process set or unset for the children it starts while the override
// lasts (a child takes the process's environment as it stands when it starts), each put
// back as it was when the override goes.
//
// Main thread only: the environment is the process's.

#include <QByteArray>
#include <QList>
#include <QString>


namespace velmora::test {

class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    ~EnvironmentOverride();

    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;

    // Sets name to value; an empty value unsets it.
    void set(const char *name, const QString &value);

private:
    struct Saved {
        QByteArray name;
        bool wasSet = false;
        QByteArray value;
    };
    QList<Saved> m_saved;
};

} // namespace velmora::test
