// The extraction queue of this build: a counted process-wide object without a reader (see
// extract_queue.h). The reader thread comes with the drawing work.
#include "project/extract_queue.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::shared_ptr<QorPrExtractQueue> g_queue;  // guarded by g_mutex
int g_uses = 0;                               // guarded by g_mutex

}  // namespace

bool QorPrExtractQueue::Acquire() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_uses >= 1) return true;
    g_queue = std::make_shared<QorPrExtractQueue>();
    if (!g_queue) return false;
    g_uses = 1;
    return true;
}

void QorPrExtractQueue::Release() {
    std::shared_ptr<QorPrExtractQueue> old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_uses <= 0) return;
        if (--g_uses > 0) return;
        old = std::move(g_queue);
    }
    if (old) old->Stop();
}

std::shared_ptr<QorPrExtractQueue> QorPrExtractQueue::Get() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_queue;
}

bool QorPrExtractQueue::Push(QorPrProjectImpl*, QorPrFile*, int32_t) { return false; }

void QorPrExtractQueue::RemoveFile(QorPrFile*) {}

bool QorPrExtractQueue::IsBusyWith(QorPrFile*) { return false; }

void QorPrExtractQueue::Stop() {}
