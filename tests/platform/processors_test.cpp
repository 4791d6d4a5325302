// The processor count follows the CPU affinity (taskset, a container's processors), not the
// machine's count.
#include "platform/core/processors.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace {

TEST(AvailableProcessors, CountsOnlyTheProcessorsOfTheAffinity)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(platform::availableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));

    // This thread alone, on its first allowed processor.
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned counted = platform::availableProcessors();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(counted, 1u);
}

} // namespace
