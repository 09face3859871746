// merge_net_fixture: the fixture databases and the query reader for the C# test.
//   merge_net_fixture make DIR        makes the databases of wrapper_fixtures.h in DIR
//   merge_net_fixture query DB SQL    prints the rows, one a line, columns joined by "|"
// Exit status 0, or 2 for a command line it does not understand.
#include <iostream>
#include <string>

#include "tests/merge_net/wrapper_fixtures.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 3) {
        wrapper_fixtures::Make(argv[2]);
        return 0;
    }
    if (command == "query" && argc == 4) {
        for (const auto& row : wrapper_fixtures::Query(argv[2], argv[3])) std::cout << row << "\n";
        return 0;
    }
    std::cerr << "usage: merge_net_fixture make DIR | query DB SQL\n";
    return 2;
}
