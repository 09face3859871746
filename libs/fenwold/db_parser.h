// QorPrDbParser: fills one SQL template of the project database (db_datastore.h) with its
// tokens.
//
// A template marks token n as "{n}". Parse() writes each value as SQL, by the token's id:
//   0 drawing path, 1 its LISP form, and any id above 6: a text literal, 'text' with every
//     apostrophe doubled (an int or unsigned value becomes the text of its digits);
//   2 checksum, 3 DWGIX: the number in decimal; a text value must be a whole number;
//   4 table name: the name in brackets; a name holding "[" or "]" is refused;
//   5 quoted id list: "'1','2'" - numbers, each in apostrophes, separated by commas;
//   6 plain id list: "1,2" - numbers separated by commas; an empty list stays empty.
// A "{n}" for which no token was added, and "{" or "}" in any other use, stay as they are
// (and make the statement fail). A token value that its id refuses makes Parse() answer the
// empty text, and GetError() tells why; an empty statement then fails to execute.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

class QorPrDbParser {
public:
    enum Token {
        kPath = 0,
        kLispPath = 1,
        kChecksum = 2,
        kDwgIx = 3,
        kTable = 4,
        kQuotedIdList = 5,
        kIdList = 6
    };

    void SetBuffer(const std::wstring& sqlTemplate) { template_ = sqlTemplate; }
    void AddToken(int id, const std::wstring& value) { tokens_[id] = value; }
    void AddToken(int id, const wchar_t* value) { tokens_[id] = std::wstring(value ? value : L""); }
    void AddToken(int id, int32_t value) { tokens_[id] = int64_t(value); }
    void AddToken(int id, uint32_t value) { tokens_[id] = int64_t(value); }
    void Empty() { tokens_.clear(); }  // forgets every token, keeps the template
    std::wstring Parse();
    const std::wstring& GetError() const { return error_; }

private:
    bool Render(int id, const std::variant<std::wstring, int64_t>& value, std::wstring* out);

    std::wstring template_;
    std::map<int, std::variant<std::wstring, int64_t>> tokens_;
    std::wstring error_;
};
