// The manual page, echocube(6): a template in the man page's own macros
// (data/echocube.6.in) with the version, the date, the install's paths and the
// options filled in, the options from the command line's own table, so that the page
// lists exactly what --help lists. Made at build time by echocube_manual
// (manual_page_main.cpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace echocube::app {

// Text as roff must be given it: the explanations' line breaks and indentation as
// single spaces, backslashes escaped, the hyphens of a word that begins with one (an
// option, "-" for standard output) as minus signs, and a leading '.' or '\'' kept as
// text rather than read as a request.
std::string roff_text(std::string_view text);

// The options, a subsection for each section of the table in the order the table
// first names it, an entry for each option.
std::string manual_options();

// The player's keys (player/controls.hpp) and the chapters (player/chapters.hpp), an
// entry for each.
std::string manual_keys();
std::string manual_chapters();

// The template with each @NAME@ of `values` (NAME=VALUE, the value as text) and
// @OPTIONS@ filled in, and @KEYS@ and @CHAPTERS@ where it has them. Throws
// os::Failure if the template lacks one of the others.
std::string manual_page(std::string_view page_template, std::span<const std::string_view> values);

}  // namespace echocube::app
