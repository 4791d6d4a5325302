// python-docx for the tests: the command line that runs a check script with the shared opener
// (tests/support/docx_open.py) importable, and the opener run as a script. Header only.
#pragma once

#include "tests/support/command.h"

#include <string>

namespace testsupport {

// The shared opener run as a script: one line of paragraph texts per package given.
inline constexpr const char* kDocxOpenScript = DOCM_TEST_SUPPORT_DIR "/docx_open.py";

// "PYTHONPATH=<tests/support> /usr/bin/python3", ready for a script and its arguments, when the
// system's Python 3 imports docx; else an empty string.
inline std::string pythonWithDocx()
{
    const std::string python = "PYTHONPATH=" + shellQuoted(DOCM_TEST_SUPPORT_DIR) + " /usr/bin/python3";
    if (runCommand(python + " -c 'import docx_open' >/dev/null 2>&1") == 0)
        return python;
    return {};
}

} // namespace testsupport
