#pragma once
// A /tmp of this test process's own, for a test that removes or remakes what every run of
// the user shares there (velmora's meeting folder /tmp/velmora-<uid>): a mount namespace of
// the process (which the children it starts after share) with a fresh tmpfs on /tmp, and
// the folders the test goes on using (its own tree, the X server's sockets, and a checkout
// in /tmp that its programs come from) bound back in place. Other tests running beside keep
// their /tmp, and their programs' meeting places, untouched. Gone with the object: the mounts
// are lazily unmounted; the namespace stays the process's, with the system's /tmp in view
// again. Needs root.
//
// Main thread only.

#include <string>
#include <vector>

namespace velmora::test {

class PrivateTmp {
public:
    PrivateTmp();
    ~PrivateTmp();
    PrivateTmp(const PrivateTmp &) = delete;
    PrivateTmp &operator=(const PrivateTmp &) = delete;

    bool active() const { return m_active; }
    // Why it is not active.
    const std::string &error() const { return m_error; }

private:
    bool carry(const std::string &path);

    std::vector<std::string> m_carried;
    bool m_mounted = false;
    bool m_active = false;
    std::string m_error;
};

} // namespace velmora::test
