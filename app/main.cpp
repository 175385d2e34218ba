#include "app/Program.hpp"
#include "app/startup/ProgramEnd.hpp"

int main(int argc, char** argv) {
    // The program never returns from main: see ProgramEnd.hpp.
    tervolo::app::endProcess(tervolo::app::runProgram(argc, argv));
}
