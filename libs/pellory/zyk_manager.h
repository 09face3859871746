// QorZykManager: the process-wide host of drawing databases. The server creates it at its
// initialisation and closes it at shut-down; the extraction reader checks that it exists and
// names the drawing database it works on (the working database) right before each extraction.
//
// A drawing database that goes away while it is the working database leaves it (the host then
// has none), so the host never holds a pointer to a closed drawing.
//
// Thread safety: all members may be called from any thread. closeZykManager deletes the
// instance. REQUIRES: no thread still uses a pointer from getZykManager when it runs (the
// server stops the extraction reader first).
#pragma once

class QorDbDrawing;

class QorZykManager {
public:
    // Creates the instance when there is none. True when the instance exists afterwards.
    static bool initZykManager();
    // Deletes the instance; nothing when there is none.
    static void closeZykManager();
    // The instance, or null.
    static QorZykManager* getZykManager();

    // Names the database the next extraction works on (null for none).
    void setWorkingDatabase(QorDbDrawing* db);
    QorDbDrawing* workingDatabase() const;

    // Called by a drawing database that closes: when it is the working database of the
    // instance, the instance has none afterwards. Safe when there is no instance.
    static void databaseClosed(QorDbDrawing* db);

private:
    QorZykManager() = default;
    ~QorZykManager() = default;

    QorDbDrawing* working_ = nullptr;  // guarded by the host's lock (zyk_manager.cpp)
};
