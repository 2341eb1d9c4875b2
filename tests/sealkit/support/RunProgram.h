// Runs an outside program (pkcs11-tool, python3, the producer) to its end with the test's
// environment and collects what it printed on standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace sealkit_test {

struct ProgramResult {
    int status = -1;       // the exit status; -1 when the program could not run or was killed
    std::string output;    // standard output and standard error, interleaved
};

ProgramResult runProgram(const std::vector<std::string> &argv);

} // namespace sealkit_test
