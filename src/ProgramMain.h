#pragma once
// The whole run of the program, from the command line to the end of the exit; main is only its
// caller. A program that ends while a script thread is still blocked ends here, through _Exit,
// without returning.
int RunProgram(int argc, char **argv);
