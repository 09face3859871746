// The directive table, the accepted-directive list and the expression map.
#include "platform/win/crt.h"
#include "server/script/script.h"

namespace {

// Constant from the start of the process: read by every thread, written by none.
const QorPmScriptCommand kCommands[] = {
    {L"#QOR_PDSX_OPEN", &QorPmScript::OnOpen},
    {L"#QOR_PDSX_OPEN_SDI", &QorPmScript::OnOpenSdi},
    {L"#QOR_PDSX_OPEN_BROWSE", &QorPmScript::OnOpenBrowse},
    {L"#QOR_PDSX_ACTIVATE", &QorPmScript::OnActivate},
    {L"#QOR_PDSX_CLOSE", &QorPmScript::OnClose},
    {nullptr, nullptr},
};

// Targets that an expression mapping may name. The list is shorter than kCommands:
// #QOR_PDSX_OPEN_BROWSE has a handler, but Add() refuses it. The closing nullptr ends the scan.
const wchar_t* const kAccepted[] = {
    L"#QOR_PDSX_OPEN", L"#QOR_PDSX_OPEN_SDI", L"#QOR_PDSX_ACTIVATE", L"#QOR_PDSX_CLOSE", nullptr,
};

}  // namespace

const QorPmScriptCommand* QorPmScriptCommands() { return kCommands; }

// Case does not matter, and an unknown keyword gives nullptr. The row points into the constant
// table, so it stays valid and the caller must not free it.
const QorPmScriptCommand* QorPmScriptFindCommand(const std::wstring& keyword) {
    for (const QorPmScriptCommand* row = kCommands; row->keyword != nullptr; ++row) {
        if (win::EqualNoCase(keyword, row->keyword)) return row;
    }
    return nullptr;
}

QorPmScriptHandler QorPmScriptHandlerOf(const std::wstring& keyword) {
    const QorPmScriptCommand* row = QorPmScriptFindCommand(keyword);
    return row != nullptr ? row->handler : nullptr;
}

const wchar_t* const* QorPmScriptAcceptedDirectives() { return kAccepted; }

bool QorPmScriptIsAcceptedDirective(const std::wstring& directive) {
    for (const wchar_t* const* d = kAccepted; *d != nullptr; ++d) {
        if (win::EqualNoCase(directive, *d)) return true;
    }
    return false;
}

// An empty directive is allowed and skips the list check. The first mapping of an expression wins:
// try_emplace leaves an existing entry as it is, and the result is still true.
bool QorPmScriptExpressionMap::Add(const std::wstring& lispExpression,
                                   const std::wstring& directive, const std::wstring& arguments) {
    if (!directive.empty() && !QorPmScriptIsAcceptedDirective(directive)) return false;
    entries_.try_emplace(lispExpression, Entry{directive, arguments});
    return true;
}

bool QorPmScriptExpressionMap::Find(const std::wstring& token, std::wstring* directive,
                                    std::wstring* arguments) const {
    // The entries are walked one by one because the token may differ from the key in case. Without
    // a match both outputs keep their old values.
    for (const auto& [key, entry] : entries_) {
        if (win::EqualNoCase(key, token)) {
            if (directive != nullptr) *directive = entry.directive;
            if (arguments != nullptr) *arguments = entry.arguments;
            return true;
        }
    }
    return false;
}
