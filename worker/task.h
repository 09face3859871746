// Tasks: short pieces of work that run on a pool thread of the task queue (task_queue.h),
// away from COM callers' threads and the server lock. Tasks reach the server and the projects
// only through the process-wide Global Interface Table, by cookie (global_table.h).
//
// Promised behaviour:
// - Every task gets the next value of one process-wide counter when it is constructed; the
//   first task of the process gets 1. autoDelete is true from construction: the queue
//   deletes the task once its Run has returned.
// - QorWtProjectTask::Run calls the project's ProjectTaskDone(taskId, callbackID);
//   QorWtPrAddFilesTask::Run its AddThreadFiles(files, fileIds) with copies of the lists made
//   by Init. Nothing happens when there is no table or the project cannot be fetched.
// - QorWtSweeperTask::Run looks at the running processes once and calls the server's
//   OrphanedClient for each listed client whose process is gone, in the order the clients
//   were added. A client listed with its process's start time counts as gone also when its
//   process id now belongs to a process that started at another time. Nothing happens when
//   there is no table, the cookie is 0, no client is listed or the process list cannot be
//   read; the server is fetched once, at the first dead client.
// - QorWtTorvTask::Run starts one instance of the host application (its class activated as a
//   local server, released at once) while the foreground window is held topmost, and puts
//   that window back in front afterwards. Nothing happens when there is no table or the
//   server cannot be fetched by its cookie; a host that cannot be activated changes nothing.
// - Cancel does nothing in these classes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/win/types.h"

class QorWtTask {
public:
    QorWtTask();
    virtual ~QorWtTask();
    QorWtTask(const QorWtTask&) = delete;
    QorWtTask& operator=(const QorWtTask&) = delete;

    virtual void Run() = 0;
    virtual void Cancel() = 0;
    virtual LONG GetTaskId() const;

    bool autoDelete = true;

protected:
    const LONG taskId_;
};

class QorWtProjectTask : public QorWtTask {
public:
    explicit QorWtProjectTask(DWORD projectCookie);

    void Run() override;
    void Cancel() override {}

    LONG callbackID = 0;  // set by the creator before the task is queued

protected:
    const DWORD projectCookie_;
};

class QorWtPrAddFilesTask : public QorWtProjectTask {
public:
    explicit QorWtPrAddFilesTask(DWORD projectCookie);
    ~QorWtPrAddFilesTask() override;

    // Copies both lists into the task. True only when both are VT_ARRAY | VT_VARIANT, both
    // could be copied and both hold the same number of elements in their first dimension.
    // On false the task holds no list (the caller then deletes it).
    virtual bool Init(VARIANT* files, VARIANT* fileIds);

    void Run() override;

private:
    void Clear();

    SAFEARRAY* files_ = nullptr;    // owned
    SAFEARRAY* fileIds_ = nullptr;  // owned
};

// Where the sweeper learns which processes run. The default reads the system's process list.
class QorWtProcessSource {
public:
    virtual ~QorWtProcessSource() = default;
    // The ids of the running processes; false when the list cannot be read.
    virtual bool Snapshot(std::vector<DWORD>* ids) = 0;
    // The start time of a running process (win::GetProcessStartTime's units); false when
    // there is no such process.
    virtual bool StartTime(DWORD id, uint64_t* startTime) = 0;
};

std::shared_ptr<QorWtProcessSource> QorWtSystemProcesses();

class QorWtSweeperTask : public QorWtTask {
public:
    explicit QorWtSweeperTask(DWORD serverCookie);

    // Lists a client by process id; startTime 0 means the start time is not known and only
    // the id is compared.
    void AddClient(DWORD processId, uint64_t startTime = 0);
    // REQUIRES: called before the task is queued.
    void SetProcessSource(std::shared_ptr<QorWtProcessSource> source) {
        source_ = std::move(source);
    }

    void Run() override;
    void Cancel() override {}

private:
    struct Client {
        DWORD id;
        uint64_t startTime;
    };

    const DWORD serverCookie_;
    std::vector<Client> clients_;
    std::shared_ptr<QorWtProcessSource> source_;
};

class QorWtTorvTask : public QorWtTask {
public:
    explicit QorWtTorvTask(DWORD serverCookie) : serverCookie_(serverCookie) {}

    void Run() override;
    void Cancel() override {}

private:
    const DWORD serverCookie_;
};
