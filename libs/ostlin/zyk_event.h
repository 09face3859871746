// QorZykEvent: the abort set of an extraction. The reader thread adds the extraction queue's
// stop event and the drawing's cancel event; the extraction polls the set and stops when one
// of them is signalled.
//
// The set keeps its own duplicates of the handles, so an event closed by its owner while the
// extraction runs stays valid for the poll. The handles are events; a mutex in the set would
// be taken by the poll. Not thread-safe: built and polled by one thread (the events themselves
// may be signalled from any thread).
#pragma once

#include <vector>

#include "platform/win/types.h"

class QorZykEvent {
public:
    QorZykEvent();
    ~QorZykEvent();  // closes the duplicates
    QorZykEvent(const QorZykEvent&) = delete;
    QorZykEvent& operator=(const QorZykEvent&) = delete;

    // Adds an event. False, and nothing added, for a null, closed or
    // invalid handle or when the set already holds MAXIMUM_WAIT_OBJECTS handles.
    bool add(HANDLE h);

    // True when a handle of the set is signalled (a wait of 0 ms), or when the wait on the
    // set fails; an empty set is never signalled.
    bool isSignalled() const;

    size_t size() const { return handles_.size(); }

private:
    std::vector<HANDLE> handles_;
};
