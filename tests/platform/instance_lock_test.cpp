// The instance lock: a planted lock file that is not a regular file neither hangs nor counts as
// a running instance.
#include "platform/core/instance_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Another user may leave a FIFO under the lock file's name in the shared temporary folder;
// opening it to read would wait for a writer for ever, and the program would never start.
TEST(InstanceLock, PlantedFifoNeitherHangsNorCountsAsRunning)
{
    const std::string name = "docmtest-fifo-" + std::to_string(getpid());
    const std::string path = "/tmp/" + name;
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    auto pending = std::async(std::launch::async, [&] { return platform::acquireInstanceLock(name); });
    const bool returned = pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        // Release the waiting open so that the test can end.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }
    const platform::InstanceLock lock = pending.get();
    if (lock.fd >= 0)
        close(lock.fd);
    std::remove(path.c_str());
    ASSERT_TRUE(returned) << "opening the planted FIFO waited";
    EXPECT_FALSE(lock.taken);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_EQ(lock.error, EINVAL);
}
