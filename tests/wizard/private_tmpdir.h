// Points $TMPDIR at a fresh folder for the life of a test, so that the work folder and the
// user's temporary folder of the test lie there and never touch the real ones.
#pragma once

#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class PrivateTmpDir {
public:
    PrivateTmpDir()
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        setenv("TMPDIR", m_dir.path().c_str(), 1);
    }
    ~PrivateTmpDir()
    {
        if (m_old)
            setenv("TMPDIR", m_old->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    PrivateTmpDir(const PrivateTmpDir&) = delete;
    PrivateTmpDir& operator=(const PrivateTmpDir&) = delete;

    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::optional<std::string> m_old;
};

} // namespace testsupport
