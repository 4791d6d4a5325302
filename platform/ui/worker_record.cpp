// Worker tickets and the detached start of a page's worker.
#include "platform/ui/worker_record.h"

#include <thread>

namespace platform {

WorkerRecord::Ticket::Ticket(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count))
{
    if (m_count)
        m_count->fetch_add(1);
}

WorkerRecord::Ticket& WorkerRecord::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        if (m_count)
            m_count->fetch_sub(1);
        m_count = std::move(other.m_count);
    }
    return *this;
}

WorkerRecord::Ticket::~Ticket()
{
    if (m_count)
        m_count->fetch_sub(1);
}

WorkerRecord::Ticket WorkerRecord::enter()
{
    return Ticket(m_count);
}

void startWorker(WorkerRecord& record, std::function<void()> work)
{
    std::thread([ticket = record.enter(), work = std::move(work)]() mutable {
        try {
            work();
        } catch (...) {
            // A worker's failure must not end the program; its page counts it ended.
        }
        // The work and everything it captured go first, on this thread: once the ticket is
        // released the page may be deleted, and nothing of the work may outlive it.
        try {
            work = nullptr;
        } catch (...) {
        }
        ticket = WorkerRecord::Ticket();
    }).detach();
}

} // namespace platform
