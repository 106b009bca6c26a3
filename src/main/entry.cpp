/*
 * Passes the command-line arguments to shell_main; main then returns 0.
 */
#include "main/shell_main.hpp"

int main(int argc, char** argv) { lumacrest::shell::shell_main(argc, argv); }
