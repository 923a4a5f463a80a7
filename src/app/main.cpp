/*
 * Hands the arguments to run_command_line() and its exit code to exit_program().
 */
#include "app/command_line.hpp"
#include "os/stop.hpp"

int main(int argc, char** argv) { echocube::os::exit_program(echocube::app::run_command_line(argc, argv)); }
