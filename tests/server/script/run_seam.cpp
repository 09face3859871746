// Weak stand-ins for the members of QorPmScript that the run and the directive handlers
// define in their own sources: the task slots (the vtable needs them) and the handlers (the
// directive table points at them). They let the preparation tests and the fuzz target link
// without the run; where the real definitions are linked in, those win. Preparation never
// calls any of them.
#include "server/script/script.h"

#define QOR_WEAK __attribute__((weak))

QOR_WEAK void QorPmScript::Run() {}
QOR_WEAK void QorPmScript::Cancel() {}
QOR_WEAK HRESULT QorPmScript::OnOpen(QorPmScript*, const std::wstring&, const std::wstring&,
                                     ITorvDocument**) {
    return E_NOTIMPL;
}
QOR_WEAK HRESULT QorPmScript::OnOpenSdi(QorPmScript*, const std::wstring&, const std::wstring&,
                                        ITorvDocument**) {
    return E_NOTIMPL;
}
QOR_WEAK HRESULT QorPmScript::OnOpenBrowse(QorPmScript*, const std::wstring&, const std::wstring&,
                                           ITorvDocument**) {
    return E_NOTIMPL;
}
QOR_WEAK HRESULT QorPmScript::OnActivate(QorPmScript*, const std::wstring&, const std::wstring&,
                                         ITorvDocument**) {
    return E_NOTIMPL;
}
QOR_WEAK HRESULT QorPmScript::OnClose(QorPmScript*, const std::wstring&, const std::wstring&,
                                      ITorvDocument**) {
    return E_NOTIMPL;
}
