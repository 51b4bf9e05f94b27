// Preloaded into the test programs of the ThreadSanitizer run. Qt's painting scales and converts
// large images in stripes on Qt's global thread pool (QThreadPool::start with a function) and
// waits for them on a QSemaphore; Qt 6 builds its mutexes and semaphores on futexes inside its own
// uninstrumented library, so the sanitizer sees neither a stripe handed to a pooled thread nor its
// end, and reports the pool's queue and the stripe's task as raced on and freed on a pooled thread.
// No pattern can suppress just those (the pooled thread's frames in Qt carry no names), so here the
// stripes run on the thread that asks for them, one after another: Qt's semaphore is released before
// it is waited on, the pixels are the same, and races in our own code are still found.
#include <QtCore/QThreadPool>

#include <functional>

void QThreadPool::start(std::function<void()> functionToRun, int)
{
    if (functionToRun)
        functionToRun();
}
