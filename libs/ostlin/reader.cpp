#include "libs/ostlin/reader.h"

#include <algorithm>

#include "libs/ostlin/internal/drawing_parser.h"
#include "libs/ostlin/internal/model_builder.h"
#include "libs/pellory/zyk_manager.h"
#include "platform/win/strings.h"

QorDbDrawing::QorDbDrawing(std::wstring path, std::string bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)) {}

QorDbDrawing::~QorDbDrawing() { QorZykManager::databaseClosed(this); }

QorDbIOBase::QorDbIOBase() = default;
QorDbIOBase::~QorDbIOBase() = default;

bool QorDbIOBase::extract(QorEcDatabase& model, QorZykEvent& abort) {
    errorText_.clear();
    model.empty();
    if (!db) {
        errorText_ = L"no drawing is open";
        return false;
    }
    if (abort.isSignalled()) {
        errorText_ = L"the extraction was cancelled";
        return false;
    }
    std::string error;
    bool cancelled = false;
    // A reader thread reads drawing after drawing: the lists of raw objects keep their room
    // for the next one (up to kKeptRawBytes), so that it is not allocated and faulted in anew.
    constexpr size_t kKeptRawBytes = size_t{16} << 20;
    thread_local ostlin::detail::RawDrawing raw;
    raw.Clear(kKeptRawBytes);
    bool ok = ostlin::detail::ParseDrawing(db->bytes(), &abort, raw, error, cancelled) &&
              ostlin::detail::BuildModel(raw, model, &abort, error, cancelled);
    raw.Clear(kKeptRawBytes);  // no views into this drawing's bytes outlive it
    if (!ok) {
        model.empty();
        errorText_ = cancelled ? win::FromUtf8(error)
                               : L"'" + db->path() + L"': " + win::FromUtf8(error);
    }
    return ok;
}

QorDbReader::QorDbReader() = default;
QorDbReader::~QorDbReader() { close(); }

void QorDbReader::close() { db.reset(); }

bool QorDbReader::openBuffer(std::string bytes, const std::wstring& name) {
    close();
    errorText_.clear();
    std::string_view head(bytes.data(), std::min<size_t>(bytes.size(), 32));
    if (bytes.empty()) {
        errorText_ = L"'" + name + L"': the drawing is empty";
    } else if (head.substr(0, 18) == "AutoCAD Binary DXF") {
        errorText_ = L"'" + name + L"': binary DXF is not read; drawings are held as ASCII DXF";
    } else if (head.size() > 6 && head.substr(0, 4) == "AC10" && head[6] != '\r' && head[6] != '\n') {
        errorText_ = L"'" + name + L"': binary drawing file; drawings are held as ASCII DXF";
    }
    if (!errorText_.empty()) return false;
    db = std::make_unique<QorDbDrawing>(name, std::move(bytes));
    return true;
}
