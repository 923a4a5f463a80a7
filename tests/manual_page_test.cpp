// The manual page made from the option table: text as roff must be given it, and the
// template's fields filled in or the page refused.
#include "app/manual_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "os/error.hpp"

namespace echocube {
namespace {

TEST(ManualPage, TextAsRoffTakesIt) {
    struct Case {
        std::string_view text, roff;
    };
    const Case cases[] = {
        // An option's hyphens are minus signs and never broken; a word's hyphen stays.
        {"--esc-down N, real-time", "\\%\\-\\-esc\\-down N, real-time"},
        {"OUT - for stdout", "OUT \\%\\- for stdout"},
        // The explanations' line breaks and indentation become single spaces.
        {"pixels\n                         marked 5:6", "pixels marked 5:6"},
        // A leading '.' or '\'' would be a request: kept as text.
        {".raw files", "\\&.raw files"},
        {"'quoted'", "\\&'quoted'"},
        {"a.b 'c'", "a.b 'c'"},
        {"C:\\ECHOCUBE", "C:\\eECHOCUBE"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::roff_text(c.text), c.roff) << c.text;
}

TEST(ManualPage, FillsTheTemplateAndListsEveryOption) {
    const std::vector<std::string_view> values = {"VERSION=1.2.0+3.gabc", "DATE=2026-01-02"};
    const std::string page = app::manual_page(".TH ECHOCUBE 6 \"@DATE@\" \"echocube @VERSION@\"\n@OPTIONS@\n", values);
    EXPECT_EQ(page.rfind(".TH ECHOCUBE 6 \"2026-01-02\" \"echocube 1.2.0+3.gabc\"\n", 0), 0u) << page;
    EXPECT_EQ(page.find('@'), std::string::npos) << page;
    for (const app::OptionHelp& option : app::option_help()) {
        EXPECT_NE(page.find(".TP\n\\fB" + app::roff_text(option.name) + "\\fR"), std::string::npos) << option.name;
        EXPECT_NE(page.find(".SS \"" + std::string(option.section) + "\""), std::string::npos) << option.section;
    }
}

TEST(ManualPage, RefusesATemplateThatLacksAField) {
    const std::vector<std::string_view> values = {"VERSION=1.0.0"};
    EXPECT_THROW(app::manual_page("@OPTIONS@\n", values), os::Failure);
    EXPECT_THROW(app::manual_page("@VERSION@\n", {}), os::Failure);
    const std::vector<std::string_view> not_a_value = {"VERSION"};
    EXPECT_THROW(app::manual_page("@VERSION@ @OPTIONS@\n", not_a_value), os::Failure);
}

}  // namespace
}  // namespace echocube
