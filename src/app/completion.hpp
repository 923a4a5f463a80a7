// Shell completion for bash and zsh: the commands, every option of each, and the
// values the options take (the formats, the chapters, the processors, the XMS
// versions; folders and files where a name goes), made at build time from the
// command line's own table (command_line.hpp: option_help), so that completion offers
// exactly what the program takes. Written by echocube_completion
// (completion_main.cpp) and installed where each shell looks for them.
#pragma once

#include <string>

namespace echocube::app {

// The bash script: a function and its `complete -F` line, for
// share/bash-completion/completions/echocube.
std::string bash_completion();

// The zsh script (#compdef echocube), for a folder of zsh's fpath as _echocube.
std::string zsh_completion();

}  // namespace echocube::app
