// A page's own record that its worker thread is still alive. The busy flag alone cannot tell:
// a worker sets it only when its work begins and Stop clears it before the worker has ended.
// A page refuses to go away while its record says alive, so no page, control or application
// field is destroyed under a running worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

class WorkerRecord {
public:
    // Held by a running worker; the record counts it alive until the ticket is destroyed.
    class Ticket {
    public:
        Ticket() = default;
        explicit Ticket(std::shared_ptr<std::atomic<int>> count);
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        std::shared_ptr<std::atomic<int>> m_count;
    };

    // A ticket for a worker about to start; take it on the page's thread before the start,
    // so the page counts as busy from that moment.
    Ticket enter();
    bool alive() const { return m_count->load() > 0; }

private:
    std::shared_ptr<std::atomic<int>> m_count = std::make_shared<std::atomic<int>>(0);
};

// Starts `work` on a detached thread that holds a ticket of `record` until `work` returns
// (or throws: the exception is swallowed so the program goes on, and the ticket is released).
// `work` and everything it captured are destroyed on the worker's thread before the ticket is
// released, so a page that sees its record no longer alive may be deleted at once.
void startWorker(WorkerRecord& record, std::function<void()> work);

} // namespace platform
