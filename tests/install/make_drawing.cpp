// Writes a small sample drawing to the path given (the install test's fixture).
#include <cstdio>
#include <fstream>

#include "libs/ostlin/model.h"
#include "tests/libs/ostlin/support/drawing_writer.h"
#include "tests/project/db/support/mini_drawing.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_drawing PATH\n", stderr);
        return 2;
    }
    QorEcDatabase model;
    model.setFromTo(true);
    project_db_test::FillMiniDrawing(model);
    const std::string bytes = ostlin_test::WriteDrawing(model);
    std::ofstream out(argv[1], std::ios::binary);
    out << bytes;
    return out.good() ? 0 : 1;
}
