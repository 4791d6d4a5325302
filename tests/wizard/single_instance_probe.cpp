// Takes the single-instance lock named by argv[1] and prints "running=1" when another process
// holds it, else "running=0". With "hold" as argv[2] it keeps the lock until standard input ends.
#include "wizard/app/quorvane_app.h"

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    CSingleInstanceGuard guard(argv[1]);
    std::printf("running=%d\n", guard.IsAlreadyRunning() ? 1 : 0);
    std::fflush(stdout);
    if (argc > 2 && std::strcmp(argv[2], "hold") == 0) {
        while (std::fgetc(stdin) != EOF) {
        }
    }
    return 0;
}
