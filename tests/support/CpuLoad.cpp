/*
 * Starts one spinning bash per requested process and keeps those that did start, so the load can
 * be smaller than asked for.
 */
#include "CpuLoad.h"

#include "ParentBoundProcess.h"

namespace velmora::test {

CpuLoad::CpuLoad(int processes, int maxSeconds)
{
    for (int i = 0; i < processes; ++i) {
        auto child = std::make_unique<ParentBoundProcess>();
        // One process each, so that killing it ends the load; bash counts the seconds.
        child->start(QStringLiteral("bash"),
                     {QStringLiteral("-c"), QStringLiteral("while [ $SECONDS -lt %1 ]; do :; done").arg(maxSeconds)});
        if (child->waitForStarted())
            m_children.push_back(std::move(child));
    }
}

CpuLoad::~CpuLoad()
{
    // Waiting after the kill reaps the child, for up to 5 seconds apiece.
    for (const auto &child : m_children) {
        child->kill();
        child->waitForFinished(5000);
    }
}

int CpuLoad::running() const
{
    int count = 0;
    for (const auto &child : m_children)
        count += child->state() == QProcess::Running;
    // Counts by the state Qt last noted, which changes when the event loop or a wait handles a
    // child's end.
    return count;
}

} // namespace velmora::test
