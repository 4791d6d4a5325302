// A message target that records every message it receives, for exact checks of progress.
#pragma once

#include "platform/core/message_target.h"

#include <mutex>
#include <vector>

namespace testsupport {

struct RecordedMessage {
    platform::UINT message;
    platform::WPARAM wParam;
    platform::LPARAM lParam;
    // Member-wise equality lets a test compare the whole list of recorded messages with an
    // expected list in one check.
    bool operator==(const RecordedMessage&) const = default;
};

class RecordingTarget : public platform::MessageTarget {
public:
    // Appends under the mutex, so senders on several threads can record at once; every message
    // gets 0 back.
    platform::LRESULT sendMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back({message, wParam, lParam});
        return 0;
    }
    // Returns a copy made under the lock, so the caller can read it while messages keep arriving.
    std::vector<RecordedMessage> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedMessage> m_messages;
};

} // namespace testsupport
