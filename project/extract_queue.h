// QorPrExtractQueue: the process-wide queue of drawings to be read into their models, with
// one reader thread for all projects.
//
// Promised behaviour:
// - Acquire (the server's initialisation): the call that raises the use count to 1 creates the
//   queue and answers whether it exists; later calls answer true and leave the count as it is.
//   Release (the server's shut-down): the call that lowers the count from 1 to 0 stops the
//   queue and deletes it. Get answers the queue (shared: it stays valid while the caller holds
//   it) or null.
// - Push(project, drawing, nextState) queues a drawing that waits in state 15; the reader
//   posts nextState (12) through the project after a successful extraction, or 7 after a
//   failed one. False when the queue cannot take it.
// - RemoveFile drops the drawing's queued items and, while the reader holds the drawing,
//   waits until it has finished with it. IsBusyWith answers whether the reader holds the
//   drawing (true when the mutex cannot be taken).
// - Stop empties the queue for good and waits for the reader.
//
// In this build the queue has no reader: Push refuses every drawing (false), so a drawing
// that needs an extraction goes to its retry state instead of waiting for ever.
#pragma once

#include <cstdint>
#include <memory>

class QorPrFile;
class QorPrProjectImpl;

class QorPrExtractQueue {
public:
    static bool Acquire();
    static void Release();
    static std::shared_ptr<QorPrExtractQueue> Get();

    QorPrExtractQueue() = default;
    ~QorPrExtractQueue() = default;
    QorPrExtractQueue(const QorPrExtractQueue&) = delete;
    QorPrExtractQueue& operator=(const QorPrExtractQueue&) = delete;

    bool Push(QorPrProjectImpl* project, QorPrFile* drawing, int32_t nextState);
    void RemoveFile(QorPrFile* drawing);
    bool IsBusyWith(QorPrFile* drawing);
    void Stop();
};
