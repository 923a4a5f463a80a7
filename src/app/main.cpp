/*
 * Program entry point, which returns the command line's result as exit code.
 */
#include "app/command_line.hpp"

int main(int argc, char** argv) { return echocube::app::run_command_line(argc, argv); }
