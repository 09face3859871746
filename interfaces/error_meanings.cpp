/*
 * Turns the code and text of an Error event into a line a person can read. The code is looked up
 * in a fixed table, and a code that is not there gives null, then an empty explanation. The
 * explanation starts from that meaning and may append a path in Linux form, taken either from a
 * refused drawing's name or from the whole text. Nothing here keeps state between calls.
 */
#include "interfaces/error_meanings.h"

#include "platform/win/shown_path.h"

namespace {

struct Meaning {
    LONG code;
    const wchar_t* text;
};

constexpr Meaning kMeanings[] = {
    {0, L"the database layer's own text, after error 120, 121 or 122"},
    {108, L"the script file does not exist"},
    {109, L"the script file cannot be opened for reading"},
    {110, L"the host's automation interface cannot be reached"},
    {111, L"the host's application object cannot be reached"},
    {112, L"the host's documents cannot be reached"},
    {115, L"the script holds nothing to run"},
    {116, L"a segment or whole-script file cannot be created, opened or written"},
    {119, L"the script's first segment cannot be allocated"},
    {120, L"the project database file could not be made: check that its folder exists and can be written"},
    {121, L"the project database could not be attached"},
    {122, L"the database provider could not be attached: check the provider string"},
    {123, L"the project is not known to the server: add it with AddProject first"},
    {124, L"the project is attached to another database already"},
    {125, L"another project uses this database: give each project a database of its own"},
    {126, L"the database has no statement for this table"},
    {127, L"a drawing was added before the project's database was attached: call OpenProjectDb first"},
    {128,
     L"a drawing's rows could not be looked up or written, or a terminal level whose name is no column "
     L"was left out (the drawing is written)"},
    {130, L"a drawing that exists cannot be read (another program may hold it)"},
    {131, L"the drawing's folder is missing, or a script names a drawing that does not exist"},
    {132, L"the drawing is gone: it left the project and its rows were deleted"},
    {133, L"a rename onto a name the project holds was refused; nothing changed"},
    {134, L"a rename of a drawing the project does not hold"},
    {135, L"the project database cannot be used"},
    {138, L"another client is running a script on this project"},
};

// A refusal's text, "\n'<drawing>'\n<reason>" (128, 131): the drawing, or "" for another text.
std::wstring_view RefusedDrawing(std::wstring_view text) {
    if (text.size() < 2 || text[0] != L'\n' || text[1] != L'\'') return {};
    // The end mark is the quote and the line break together, so an apostrophe inside a drawing's
    // name does not cut it short. For "\n'C:\a.dwg'\nlocked" the search from 2 stops at 10, and 10
    // - 2 = 8 characters are returned.
    const size_t end = text.find(L"'\n", 2);
    return end == std::wstring_view::npos ? std::wstring_view() : text.substr(2, end - 2);
}

constexpr wchar_t kRefused[] =
    L"the drawing was refused (the reader's or the project's reason follows its name)";

}  // namespace

const wchar_t* QorPmErrorMeaning(LONG code) {
    for (const Meaning& m : kMeanings)
        if (m.code == code) return m.text;
    return nullptr;
}

// 128 is left out because its text is not a path alone; the explanation finds its drawing through
// RefusedDrawing.
bool QorPmErrorTextIsPath(LONG code) {
    switch (code) {
        case 108:
        case 109:
        case 116:
        case 120:
        case 121:
        case 130:
        case 131:
        case 132:
        case 133:
        case 134:
            return true;
        default:
            return false;
    }
}

std::wstring QorPmErrorExplanation(LONG code, std::wstring_view text) {
    const wchar_t* meaning = QorPmErrorMeaning(code);
    if (meaning == nullptr) return std::wstring();
    // The view points into the caller's text, so it is used only within this call.
    const std::wstring_view drawing = code == 128 || code == 131 ? RefusedDrawing(text)
                                                                 : std::wstring_view();
    // Only 131 changes its wording: with a quoted drawing it reports a refusal, without one a
    // missing folder or drawing. 128 keeps its meaning either way.
    std::wstring out = !drawing.empty() && code == 131 ? kRefused : meaning;
    // A path the server sent in Linux form already is not repeated.
    std::wstring shown;
    // The drawing is tried first because 131 is also a path code, and its whole text would bring
    // the reason along with the path.
    if (!drawing.empty()) {
        shown = win::ShownPath(drawing);
        if (shown == drawing) shown.clear();
    } else if (QorPmErrorTextIsPath(code) && !text.empty()) {
        shown = win::ShownPathsIn(text);
        if (shown == text) shown.clear();
    }
    if (!shown.empty()) out += L": " + shown;
    return out;
}
