// Helpers of the rebuild and assembly tests: a Python interpreter that has python-docx.
#pragma once

#include "tests/support/command.h"

#include <string>

namespace testsupport {

// The system's Python 3 (/usr/bin/python3) when it can import docx, or an empty string.
std::string pythonWithDocx();

} // namespace testsupport
