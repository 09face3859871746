// The databases the wrapper's tests merge and validate, and a reader of what a merge left.
// Shared by the shim's C++ test and by merge_net_fixture, the program the C# test calls.
#pragma once

#include <string>
#include <vector>

namespace wrapper_fixtures {

// Makes, in the folder `dir` (which exists):
//   cat_src.mdb  catalog, PARTS: C1/M1 "new one", C2/M2 "new two"
//   cat_dst.mdb  catalog, PARTS: C1/M1 "old one"
//   plc_src.mdb  PLC styles and manufacturers;  plc_dst.mdb  PLC messages
//   foo_src.mdb  footprint table FOOT;          foo_dst.mdb  footprint table OTHER
//   junk.mdb     one table of plain text columns (valid for no kind)
void Make(const std::string& dir);

// The rows of a query, columns joined by "|"; a NULL is "<null>". Empty when the database
// cannot be opened or the query fails.
std::vector<std::string> Query(const std::string& db, const std::string& sql);

}  // namespace wrapper_fixtures
