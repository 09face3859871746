// The drawing reader: QorDbReader opens a drawing file into a drawing database (QorDbDrawing)
// and QorDbIOBase::extract fills an electrical model from it. Drawings are ASCII DXF held in
// .dwg files; docs/drawing-format.md gives the format and what each model value comes from.
//
// Promised behaviour:
// - open(path) reads the whole file (Windows path model, through platform/win) and is true
//   when it could be read and looks like an ASCII DXF drawing; false with errorText() for a
//   missing, unreadable, empty, oversized or binary file.
// - extract(model, abort) empties the model and fills it; false with errorText() when the
//   drawing is truncated or malformed, or when a handle of the abort set is signalled (the
//   set is polled between objects, so a cancel takes effect within a few hundred objects).
//   After a false result the model is empty. No input crashes the reader or keeps it busy
//   for long: each byte is scanned a bounded number of times.
// - One reader serves one extraction on one thread; readers of different drawings are
//   independent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "libs/ostlin/model.h"
#include "libs/ostlin/zyk_event.h"

// The contents of one drawing file. When it goes away while it is the working database of
// the drawing-database host, the host is left without one.
class QorDbDrawing {
public:
    QorDbDrawing(std::wstring path, std::string bytes);
    ~QorDbDrawing();
    QorDbDrawing(const QorDbDrawing&) = delete;
    QorDbDrawing& operator=(const QorDbDrawing&) = delete;

    const std::wstring& path() const { return path_; }
    std::string_view bytes() const { return bytes_; }

private:
    const std::wstring path_;
    const std::string bytes_;
};

class QorDbIOBase {
public:
    QorDbIOBase();
    virtual ~QorDbIOBase();
    QorDbIOBase(const QorDbIOBase&) = delete;
    QorDbIOBase& operator=(const QorDbIOBase&) = delete;

    // Fills `model` from the open drawing (see above).
    bool extract(QorEcDatabase& model, QorZykEvent& abort);

    // The reason of the last failure; empty after a success.
    const std::wstring& errorText() const { return errorText_; }

    // The open drawing database; null while no drawing is open. Owned by the reader.
    std::unique_ptr<QorDbDrawing> db;

protected:
    std::wstring errorText_;
};

class QorDbReader : public QorDbIOBase {
public:
    // Files larger than this are refused.
    static constexpr long long kMaxFileSize = 1ll << 30;

    QorDbReader();
    ~QorDbReader() override;  // closes the drawing

    // Opens the drawing file at `path` (see above). A drawing already open is closed first.
    bool open(const std::wstring& path);
    // Opens a drawing held in memory; `name` stands for its path in error texts.
    bool openBuffer(std::string bytes, const std::wstring& name);
    void close();
};
