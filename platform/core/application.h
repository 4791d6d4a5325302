// The one registered application object, through which the core reads the busy flag of the
// running recovery. The wizard registers its CQuorvaneApp; a plain program or a test registers
// a PlainApplication of its own.
#pragma once

#include <atomic>

namespace platform {

class Application {
public:
    virtual ~Application() = default;
    // The flag `m_bProcessRunning`: 1 while a recovery runs, 0 once Stop was pressed.
    virtual std::atomic<int>& processRunningFlag() = 0;
};

// Registers `app` as the current application (null unregisters). Not thread-safe against
// concurrent registration; register before any run starts.
void registerApplication(Application* app);

// The registered application, or null.
Application* currentApplication();

// True while the busy flag of the registered application is not 0. With no application
// registered nothing can ever ask for a stop, so this is true.
bool isProcessRunning();

// A minimal application for programs and tests that use the core without the wizard.
// Registers itself on construction and unregisters on destruction.
class PlainApplication : public Application {
public:
    PlainApplication();
    ~PlainApplication() override;
    PlainApplication(const PlainApplication&) = delete;
    PlainApplication& operator=(const PlainApplication&) = delete;

    std::atomic<int>& processRunningFlag() override { return m_bProcessRunning; }

    std::atomic<int> m_bProcessRunning{0};
};

} // namespace platform
