#pragma once

// Makes a hand-off between threads that synchronises inside Qt (a queued call,
// QMetaObject::invokeMethod, QThread::wait, a QMutex of Qt's own) visible to
// ThreadSanitizer, which cannot see Debian's uninstrumented Qt synchronise.
// The sending thread calls handOffRelease(key) after it has written what it hands
// over and before the Qt call; the receiving thread calls handOffAcquire(key)
// before it reads it. The key is any address both sides know, usually the object
// handed over or its owner. Outside a ThreadSanitizer build both do nothing.

#if defined(__SANITIZE_THREAD__)
#define NUVRA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUVRA_TSAN 1
#endif
#endif

#ifdef NUVRA_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace nuvra {

inline void handOffRelease(const void *key)
{
#ifdef NUVRA_TSAN
    __tsan_release(const_cast<void *>(key));
#else
    (void)key;
#endif
}

inline void handOffAcquire(const void *key)
{
#ifdef NUVRA_TSAN
    __tsan_acquire(const_cast<void *>(key));
#else
    (void)key;
#endif
}

// Releases key when it goes out of scope: the first line of a thread's run(),
// so that whatever the thread wrote is handed over on every way out, to the
// thread that acquires key once wait() returns or finished arrives.
struct HandOffOnExit {
    const void *key;
    ~HandOffOnExit() { handOffRelease(key); }
};

} // namespace nuvra
