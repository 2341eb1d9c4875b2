#pragma once

// The fixture of the journey programs whose windows need a real window manager (stacking,
// focus, placement): JourneyFixture's X server with openbox on it, started once for the
// program's suite (startManagedDisplay in its SetUpTestSuite, stopManagedDisplay in its
// TearDownTestSuite). A case fails at once when the window manager did not come up.
//
// Header only, like JourneyFixture. The test's thread owns everything; failures are gtest's.

#include "JourneyFixture.h"
#include "WindowManager.h"

#include <gtest/gtest.h>

namespace velmora::test {

class ManagedJourneyFixture : public JourneyFixture {
protected:
    using JourneyFixture::JourneyFixture;

    static void startManagedDisplay(int width, int height, const char *programName)
    {
        startDisplay(width, height, programName);
        manager = new WindowManager;
    }

    static void stopManagedDisplay()
    {
        delete manager;
        manager = nullptr;
        stopDisplay();
    }

    void SetUp() override
    {
        JourneyFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(manager->ok()) << manager->error().toStdString();
    }

    static inline WindowManager *manager = nullptr;
};

} // namespace velmora::test
