#include "platform/mfc/message_box.h"
#include "platform/win/sync.h"

#include <mutex>

namespace mfc {
namespace {

struct State {
    win::CheckedMutex mu{"the message boxes' mu"};
    MessageBoxHook hook QOR_GUARDED_BY(mu);
    std::vector<MessageBoxCall> records QOR_GUARDED_BY(mu);
};

State& GetState() {
    static State* state = new State;  // never destroyed: boxes may come during exit
    return *state;
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    State& s = GetState();
    win::CheckedLock lock(s.mu);
    MessageBoxHook old = std::move(s.hook);
    s.hook = std::move(hook);
    return old;
}

std::vector<MessageBoxCall> RecordedMessageBoxes() {
    State& s = GetState();
    win::CheckedLock lock(s.mu);
    return s.records;
}

void ClearRecordedMessageBoxes() {
    State& s = GetState();
    win::CheckedLock lock(s.mu);
    s.records.clear();
}

}  // namespace mfc

int AfxMessageBox(const wchar_t* text, UINT type, UINT helpId) {
    mfc::State& s = mfc::GetState();
    mfc::MessageBoxHook hook;
    {
        win::CheckedLock lock(s.mu);
        if (!s.hook) {
            s.records.push_back({text ? text : L"", type, helpId});
            return 1;  // IDOK
        }
        hook = s.hook;
    }
    // The hook runs outside the lock: a real box may pump messages for a long time.
    return hook(text ? text : L"", type, helpId);
}
