// The program's entry: the single-instance guard, the application object, then its life.
#include "wizard/app/quorvane_app.h"

int main()
{
    CSingleInstanceGuard guard;
    CQuorvaneApp app;
    app.InitInstance();
    return app.ExitInstance();
}
