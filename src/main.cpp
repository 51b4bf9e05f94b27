// Process entry: the run itself is RunProgram.
#include "ProgramMain.h"

int main(int argc, char **argv)
{
    return RunProgram(argc, argv);
}
