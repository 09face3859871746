// corvasin-merge: merges, validates and cleans catalog, PLC and footprint databases from the
// command line (driver.h, docs/corvasin-merge.md).
#include <iostream>

#include "programs/corvasin-merge/driver.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return corvasin_merge::Run(args, std::cout, std::cerr);
}
