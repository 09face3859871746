// QorPrExtractQueue: the process-wide queue of drawings to be read into their models, with
// one reader thread for all projects.
//
// Promised behaviour:
// - Acquire (the server's initialisation): the call that raises the use count to 1 creates the
//   queue and answers whether it exists; later calls answer true and leave the count as it is.
//   Release (the server's shut-down): the call that lowers the count from 1 to 0 stops the
//   queue and drops it. Get answers the queue (shared: it stays valid while the caller holds
//   it) or null.
// - Push(project, drawing, nextState) queues a drawing that waits in state 15 and starts the
//   reader when none runs. True without queueing after Stop and for a cancelled drawing; false
//   when the mutex is not taken within 60000 ms or no reader can be started (the item then
//   waits for the next Push).
// - The reader takes the items in order. An item of a stopped queue, of a cancelled drawing or
//   without project or drawing is dropped. A drawing no longer in state 15 is posted 7, one
//   whose read file is gone leaves the project (FileError with code 0). Otherwise the reader
//   opens the read file, names its drawing database to the drawing-database host and extracts
//   it into the drawing's model, watching the stop event, the drawing's cancel event and the
//   queue's own abort event. Success posts nextState through PostExtractionResult (the
//   drawing's pending state survives it); failure sets the drawing's extractFailed and posts 7.
//   Nothing is posted for a drawing that was cancelled or removed from the queue meanwhile, nor
//   after Stop.
// - IsBusyWith answers true while the drawing is being read or waits in the queue (and when the
//   mutex cannot be taken): the project then keeps a post for the drawing as its pending state,
//   so no second extraction is queued while the first one's model waits to be written.
// - RemoveFile drops the drawing's queued items and, while the reader holds the drawing (from
//   taking it until after its result post), aborts that extraction and waits until the reader
//   has let go of it. It returns at once when called on the reader thread.
// - Stop empties the queue for good and waits until the reader has ended (a Stop on the
//   reader thread itself only stops).
// - Models waiting to be written are bounded: each successful extraction gives its drawing a
//   token (QorPrFile::SetModelToken) that the drawing's next step drops; while
//   kMaxWaitingModels tokens are out, the reader waits before it takes the next drawing (until
//   a token comes back, the queue stops, or kMaxModelWaitMs passed, so a token kept elsewhere
//   only slows it). A reader far ahead of the writers would otherwise hold every drawing's
//   model of a large project at once.
//
// - Discard(model) frees a model a drawing is done with: on the reader thread before its next
//   drawing while a reader runs (the reader allocated its records, and freeing a large
//   drawing's records takes a while), at once on the caller's thread otherwise.
//
// Threads: Push, RemoveFile, IsBusyWith and Discard come from any thread; the mutex is taken after the
// project state lock and after a drawing's file lock. The reader holds it only while it
// changes the queue, never while it reads a drawing or posts. The reader keeps the queue's
// shared state alive until its last touch, so a Stop that returned may free the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win/types.h"

class QorEcDatabase;
class QorPrFile;
class QorPrProjectImpl;

class QorPrExtractQueue {
public:
    static constexpr int kMaxWaitingModels = 4;
    static constexpr DWORD kMaxModelWaitMs = 10000;

    static bool Acquire();
    static void Release();
    static std::shared_ptr<QorPrExtractQueue> Get();

    QorPrExtractQueue();
    ~QorPrExtractQueue();  // stops the reader
    QorPrExtractQueue(const QorPrExtractQueue&) = delete;
    QorPrExtractQueue& operator=(const QorPrExtractQueue&) = delete;

    bool Push(QorPrProjectImpl* project, QorPrFile* drawing, int32_t nextState);
    void RemoveFile(QorPrFile* drawing);
    bool IsBusyWith(QorPrFile* drawing);
    void Discard(std::unique_ptr<QorEcDatabase> model);
    void Stop();

    // Extractions finished (successful or not) since the queue was made (tests).
    uint64_t ExtractionsForTest();
    // Tokens of models waiting to be written that are out now, and the most out at once (tests).
    int WaitingModelsForTest();
    int MostWaitingModelsForTest();
    // Tests: called on the reader thread with each drawing it holds, right before it opens
    // the drawing's file.
    void SetReadHookForTest(std::function<void(QorPrFile*)> hook);

private:
    struct Shared;
    static DWORD WINAPI ReaderMain(LPVOID param);

    std::shared_ptr<Shared> shared_;  // also held by the reader while it runs
};
