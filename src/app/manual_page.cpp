/*
 * Fills in the manual page's template. manual_page() works on a copy: it replaces the caller's
 * names first, then the options, keys and chapters, which the manual_ functions build as roff
 * entries from the program's own tables. Text from the tables and the caller goes through
 * roff_text() before it is put in, while the template's own text is left as it is. A required name
 * that the template lacks throws, which keeps template and caller in step.
 */
#include "app/manual_page.hpp"

#include <algorithm>
#include <vector>

#include "app/command_line.hpp"
#include "os/error.hpp"
#include "player/chapters.hpp"
#include "player/controls.hpp"

namespace echocube::app {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t'; }

void replace_all(std::string& text, std::string_view name, std::string_view value) {
    const std::size_t at = text.find(name);
    if (at == std::string::npos) throw os::Failure("the manual page's template has no " + std::string(name));
    // The search goes on behind the inserted value, so a value that contains the name itself is
    // not replaced again without end.
    for (std::size_t from = at; (from = text.find(name, from)) != std::string::npos; from += value.size()) {
        text.replace(from, name.size(), value);
    }
}

}  // namespace

std::string roff_text(std::string_view text) {
    std::string out;
    bool word_start = true;
    bool option_word = false;
    bool pending_space = false;
    for (const char c : text) {
        if (is_space(c)) {
            // A space is only noted here and written when another word follows, so runs shrink to
            // one space and those at either end vanish: "  a \n  b " gives "a b".
            pending_space = !out.empty();
            word_start = true;
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        if (word_start) {
            // Decided by a word's first character and kept to its end: "--from x-y" gives
            // \%\-\-from x-y, with the hyphen in x-y left plain.
            option_word = c == '-';
            // An option is never broken across lines.
            if (option_word) out += "\\%";
        }
        word_start = false;
        // The result has no line breaks, so only its first character can come to stand at the
        // start of a line, where roff looks for requests.
        if (out.empty() && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') out += "\\e";
        else if (c == '-' && option_word) out += "\\-";
        else out += c;
    }
    return out;
}

std::string manual_options() {
    const std::vector<OptionHelp> options = option_help();
    std::vector<std::string_view> sections;
    for (const OptionHelp& option : options) {
        // Sections are collected first, so options of one section that stand apart in the table
        // still come under one heading.
        if (std::find(sections.begin(), sections.end(), option.section) == sections.end()) {
            sections.push_back(option.section);
        }
    }
    std::string text;
    for (const std::string_view section : sections) {
        text.append(".SS \"").append(roff_text(section)).append("\"\n");
        for (const OptionHelp& option : options) {
            if (option.section != section) continue;
            text.append(".TP\n\\fB").append(roff_text(option.name)).append("\\fR");
            if (!option.value_name.empty()) text.append(" \\fI").append(roff_text(option.value_name)).append("\\fR");
            text.append("\n").append(roff_text(option.help)).append("\n");
        }
    }
    return text;
}

std::string manual_keys() {
    std::string text;
    for (const player::ControlKeys& keys : player::control_keys()) {
        text.append(".TP\n\\fB").append(roff_text(keys.keys)).append("\\fR\n");
        std::string what(keys.what);
        what[0] = static_cast<char>(what[0] >= 'a' && what[0] <= 'z' ? what[0] - 'a' + 'A' : what[0]);
        text.append(roff_text(what)).append(".\n");
    }
    return text;
}

std::string manual_chapters() {
    std::string text;
    for (const show::StageSpan& chapter : player::chapters()) {
        text.append(".TP\n\\fB").append(roff_text(player::chapter_option_name(chapter))).append("\\fR\n");
        text.append("The ").append(roff_text(chapter.name)).append(", from refresh ");
        text.append(std::to_string(chapter.first_refresh)).append(".\n");
    }
    return text;
}

std::string manual_page(std::string_view page_template, std::span<const std::string_view> values) {
    std::string page(page_template);
    for (const std::string_view value : values) {
        // The first '=' splits, so the value may hold more of them: A=b=c sets @A@ to b=c.
        const std::size_t equals = value.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            throw os::Failure("not NAME=VALUE: " + std::string(value));
        }
        std::string name = "@";
        name.append(value.substr(0, equals)).append("@");
        // Values go in one after another, so a later name is also replaced inside an earlier
        // value.
        replace_all(page, name, roff_text(value.substr(equals + 1)));
    }
    const auto fill = [&page](std::string_view name, std::string text) {
        // The last line break is dropped because the template's own, after the name, ends the
        // line; both together would leave an empty one.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        replace_all(page, name, text);
    };
    fill("@OPTIONS@", manual_options());
    // The player's keys and the chapters, as --help lists them, where the page has them.
    if (page.find("@KEYS@") != std::string::npos) fill("@KEYS@", manual_keys());
    if (page.find("@CHAPTERS@") != std::string::npos) fill("@CHAPTERS@", manual_chapters());
    return page;
}

}  // namespace echocube::app
