#pragma once
// A machine under load for the length of a test: busy child processes, twice as many as
// the machine has cores unless told, each a shell spinning in a loop. They are ended (and
// reaped) when the object goes, and cannot outlive the starting thread (ParentBoundProcess)
// or a bounded time, whatever happens to the test.
//
// Made and destroyed on one thread. running() tells how many are busy.

#include <QThread>

#include <memory>
#include <vector>

namespace velmora::test {

class ParentBoundProcess;

class CpuLoad {
public:
    // maxSeconds bounds each child's life.
    explicit CpuLoad(int processes = 2 * QThread::idealThreadCount(), int maxSeconds = 600);
    ~CpuLoad();
    CpuLoad(const CpuLoad &) = delete;
    CpuLoad &operator=(const CpuLoad &) = delete;

    int running() const;

private:
    std::vector<std::unique_ptr<ParentBoundProcess>> m_children;
};

} // namespace velmora::test
