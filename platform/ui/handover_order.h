// The order that a hand-over through Qt's event queue gives between two threads, told to
// ThreadSanitizer. The sanitizer cannot see it by itself: the queue is guarded by Qt's own locks
// (futexes in a library built without the sanitizer), so the work a thread did before it posted
// a hand-over would look unordered with what the receiving thread does when the hand-over runs.
//
// The sender calls handOverSent(key) before it posts and makes the post under a HandOverPost;
// the receiver calls handOverReceived(key) as the hand-over begins (and the other way round
// when the sender waits for the hand-over's end). HandOverPost leaves unchecked only what Qt
// does on the sending thread inside the post: it builds the object that carries the hand-over
// and the values it captured, posts it, and for a waiting hand-over waits and destroys it.
// Every other access is still checked. In a build without ThreadSanitizer all of it does
// nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define DOCM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DOCM_THREAD_SANITIZER 1
#endif
#endif

#ifdef DOCM_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace platform {

inline void handOverSent([[maybe_unused]] const void* key)
{
#ifdef DOCM_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void handOverReceived([[maybe_unused]] const void* key)
{
#ifdef DOCM_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(key));
#endif
}

class HandOverPost {
public:
    // User-provided in every build, so that a guard is never an unused variable.
    // NOLINTNEXTLINE(modernize-use-equals-default): empty only outside ThreadSanitizer builds
    HandOverPost()
    {
#ifdef DOCM_THREAD_SANITIZER
        __tsan_ignore_thread_begin();
#endif
    }
    // NOLINTNEXTLINE(modernize-use-equals-default): empty only outside ThreadSanitizer builds
    ~HandOverPost()
    {
#ifdef DOCM_THREAD_SANITIZER
        __tsan_ignore_thread_end();
#endif
    }
    HandOverPost(const HandOverPost&) = delete;
    HandOverPost& operator=(const HandOverPost&) = delete;
};

} // namespace platform
