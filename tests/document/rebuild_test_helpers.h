// Helpers of the rebuild and assembly tests: a Python interpreter that has python-docx, and
// running a command for its output.
#pragma once

#include <string>

namespace testsupport {

// The system's Python 3 (/usr/bin/python3) when it can import docx, or an empty string.
std::string pythonWithDocx();

// Runs `command` through the shell and returns what it wrote to stdout; `status` gets its exit
// status (-1 when it could not be run).
std::string commandOutput(const std::string& command, int& status);

} // namespace testsupport
