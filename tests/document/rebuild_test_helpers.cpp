// Python lookup for the rebuild and assembly tests.
#include "tests/document/rebuild_test_helpers.h"

#include "tests/support/temp_dir.h"

namespace testsupport {

std::string pythonWithDocx()
{
    if (runCommand(std::string(kPython3) + " -c 'import docx' >/dev/null 2>&1") == 0)
        return kPython3;
    return {};
}

} // namespace testsupport
