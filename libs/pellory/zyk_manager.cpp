/*
 * Keeps one host instance behind a single mutex, which also covers its working database pointer.
 * The static methods create, fetch and delete the instance; the others work on one already
 * fetched.
 */
#include "libs/pellory/zyk_manager.h"

#include <mutex>
#include <new>

namespace {

// Guards the instance pointer and the instance's working database.
std::mutex& HostLock() {
    static std::mutex* mu = new std::mutex;  // never destroyed: used until the process ends
    return *mu;
}

QorZykManager* g_instance = nullptr;  // guarded by HostLock()

}  // namespace

bool QorZykManager::initZykManager() {
    std::lock_guard<std::mutex> g(HostLock());
    // A failed allocation leaves the pointer null, so the caller gets false instead of an
    // exception. A second call keeps the existing instance.
    if (g_instance == nullptr) g_instance = new (std::nothrow) QorZykManager();
    return g_instance != nullptr;
}

void QorZykManager::closeZykManager() {
    std::lock_guard<std::mutex> g(HostLock());
    delete g_instance;
    g_instance = nullptr;
}

QorZykManager* QorZykManager::getZykManager() {
    std::lock_guard<std::mutex> g(HostLock());
    return g_instance;
}

void QorZykManager::setWorkingDatabase(QorDbDrawing* db) {
    std::lock_guard<std::mutex> g(HostLock());
    working_ = db;
}

QorDbDrawing* QorZykManager::workingDatabase() const {
    std::lock_guard<std::mutex> g(HostLock());
    return working_;
}

void QorZykManager::databaseClosed(QorDbDrawing* db) {
    std::lock_guard<std::mutex> g(HostLock());
    // A database that is not the current one changes nothing.
    if (g_instance != nullptr && g_instance->working_ == db) g_instance->working_ = nullptr;
}
