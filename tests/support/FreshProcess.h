#pragma once
// Runs the current case once more, alone, in a fresh process of this test program: for a
// case about what a process does when it first makes a process-wide object (a media player
// made after the plugin paths were emptied, say), which a case run after others in the same
// process can no longer see. The child gets this process's environment and a mark naming
// the case; inside it, inFreshProcess() is true and the case runs its body.
//
//     if (!test::inFreshProcess())
//         return test::expectPassInFreshProcess();
//
// Thread: the test's (main) thread, with or without an application object. Failure: a
// test failure with the child's output when the child does not pass within timeoutMs.

namespace velmora::test {

// True inside the child started for the current case.
bool inFreshProcess();
// Starts the child, waits for it and fails the current test unless the case passed there.
void expectPassInFreshProcess(int timeoutMs = 60000);

} // namespace velmora::test
