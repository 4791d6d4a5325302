// Registration of the one application object and the busy-flag read of the core.
#include "platform/core/application.h"

namespace platform {
namespace {
std::atomic<Application*> g_application{nullptr};
} // namespace

void registerApplication(Application* app)
{
    g_application.store(app);
}

Application* currentApplication()
{
    return g_application.load();
}

bool isProcessRunning()
{
    Application* app = g_application.load();
    return app == nullptr || app->processRunningFlag().load() != 0;
}

PlainApplication::PlainApplication()
{
    registerApplication(this);
}

PlainApplication::~PlainApplication()
{
    if (currentApplication() == this)
        registerApplication(nullptr);
}

} // namespace platform
