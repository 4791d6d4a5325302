// The GUI test program: one QApplication on the offscreen platform (unless the environment
// names another), Chromium without its sandbox for pages that show a web view (unless the
// environment says otherwise), the program's look and Qt user dialogs, then every test.
#include "platform/ui/look.h"
#include "platform/ui/user_dialogs_qt.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does it) needs no application, nor Chromium.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses its sandbox when run as root, as CI does.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    platform::applyLook(app);
    platform::installQtUserDialogs();
    return RUN_ALL_TESTS();
}
