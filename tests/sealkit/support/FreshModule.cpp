/*
 * Clears the module's path store and log both before and after a test case.
 */
#include "FreshModule.h"

#include "log_file.h"
#include "vlt_path.h"

namespace sealkit_test {

void unloadModule()
{
    vlt_path_release();
    log_file_close();
}

FreshModule::FreshModule()
{
    unloadModule();
}

FreshModule::~FreshModule()
{
    unloadModule();
}

} // namespace sealkit_test
