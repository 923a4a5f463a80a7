/*
 * Builds the bash and zsh completion scripts as strings from option_help() and command_words().
 * Both scripts follow one plan: fixed shell code finds the command among the words typed so far,
 * then generated branches offer that command's options or an option's values. options_of() picks
 * the options, joined() makes shell lists and patterns of them, and zsh_description() shortens and
 * escapes the help. The fixed code relies on the exact quotes and spaces around the pieces put
 * into it.
 */
#include "app/completion.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"

namespace echocube::app {

namespace {

// Words joined by `between`: spaces for a list, '|' for a shell's pattern.
template <typename Words>
std::string joined(const Words& words, std::string_view between = " ") {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += between;
        text += word;
    }
    return text;
}

// The options of one command: "play" (every option: any may come before the
// command's word), "record" or "export-assets".
std::vector<OptionHelp> options_of(std::string_view command) {
    std::vector<OptionHelp> options = option_help();
    std::erase_if(options, [&](const OptionHelp& option) {
        // Any other word, "play" included, gives false here and so keeps the whole table.
        return command == "record" ? !option.record : command == "export-assets" ? !option.export_assets : false;
    });
    return options;
}

std::vector<std::string_view> names(const std::vector<OptionHelp>& options) {
    std::vector<std::string_view> result{"--help", "--version"};
    for (const OptionHelp& option : options) result.push_back(option.name);
    return result;
}

// The commands, playing first.
constexpr std::string_view Commands[] = {"play", "record", "export-assets"};

// A zsh description: the option's explanation up to its first clause's end, at most
// about 60 characters, with what _arguments reads specially escaped, inside single
// quotes.
std::string zsh_description(std::string_view help) {
    std::string text;
    for (std::size_t i = 0; i < help.size(); ++i) {
        const char c = help[i];
        // A full stop ends the clause only before a space or at the end of the help, so the one in
        // "1.5" stays. A colon ends it only once more than 12 characters are held, so a short
        // lead-in keeps what follows it.
        if (c == ';' || c == '(' || (c == '.' && (i + 1 == help.size() || help[i + 1] == ' ')) ||
            (c == ':' && text.size() > 12)) {
            break;
        }
        if (text.size() > 56 && c == ' ') break;
        text += c == '\n' ? ' ' : c;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.pop_back();
    // Escaping comes after the cut, so that added characters neither count towards the length nor
    // get parted from what they escape.
    std::string escaped;
    for (const char c : text) {
        // Nothing can be escaped inside single quotes: the string is closed, an escaped quote
        // added and the string opened again, so don't becomes don'\''t.
        if (c == '\'') escaped += "'\\''";
        else if (c == ']' || c == '[' || c == '\\' || c == ':') escaped += std::string("\\") + c;
        else escaped += c;
    }
    return escaped;
}

}  // namespace

std::string bash_completion() {
    const std::vector<OptionHelp> all = option_help();
    std::vector<std::string_view> valued;
    for (const OptionHelp& option : all) {
        if (!option.value_name.empty()) valued.push_back(option.name);
    }
    // The loop must step over option values, or the 5 in "echocube --from 5 record" would count as
    // a positional word. There it adds 1 to i, and its own i++ then reaches record; bash splits
    // --from=5 into three words, hence the 2. The spaces around the list in valued make a name
    // match only as a whole.
    std::string text =
        "# bash completion for echocube: its commands, their options, and the values the\n"
        "# options take. Made by the build from the program's own option table.\n"
        "_echocube() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    # --name=VALUE: bash breaks the word at the '='.\n"
        "    if [[ $cur == = ]]; then\n"
        "        cur=\n"
        "    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
        "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
        "    fi\n"
        "    # The command (the first word that is neither an option nor an option's\n"
        "    # value; playing when there is none), and how many such words came before.\n"
        "    local command=play positional=0 ended= i word\n"
        "    local valued=' " +
        joined(valued) +
        " '\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        if [[ -z $ended && $word == -* ]]; then\n"
        "            if [[ $word == -- ]]; then\n"
        "                ended=1\n"
        "            elif [[ $valued == *\" $word \"* ]]; then\n"
        "                if [[ ${COMP_WORDS[i+1]} == = ]]; then ((i += 2)); else ((i += 1)); fi\n"
        "            fi\n"
        "            continue\n"
        "        fi\n"
        "        if ((positional == 0)); then\n"
        "            case $word in " +
        joined(command_words(), "|") +
        ") command=$word ;; esac\n"
        "        fi\n"
        "        ((positional++))\n"
        "    done\n"
        "    # An option's value.\n"
        "    case $prev in\n";
    // Options whose value can only be typed. They still need a branch that returns, or the script
    // would go on and offer command words as the value.
    std::vector<std::string_view> free_values;
    for (const OptionHelp& option : all) {
        if (option.value_name.empty()) continue;
        if (!option.choices.empty()) {
            // The list sits in single quotes and compgen -W splits it at white space, so a choice
            // must contain neither.
            text += "        " + std::string(option.name) + ") COMPREPLY=($(compgen -W '" + joined(option.choices) +
                    "' -- \"$cur\")); return ;;\n";
        } else if (option.folder) {
            text += "        " + std::string(option.name) +
                    ") compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
        } else {
            free_values.push_back(option.name);
        }
    }
    // At least one name is needed here: with none, the line would begin with a bare ')' and bash
    // could not parse the script.
    text += "        " + joined(free_values, "|") + ") return ;;  # something to type\n";
    text +=
        "    esac\n"
        "    if [[ -z $ended && $cur == -* ]]; then\n"
        "        local options\n"
        "        case $command in\n";
    // The branch names must equal the values the script gives to command: play, or one of
    // command_words(). A word missing from Commands would get no options offered.
    for (const std::string_view command : Commands) {
        text += "        " + std::string(command) + ") options='" + joined(names(options_of(command))) + "' ;;\n";
    }
    // positional counts the command's own word too, so OUT and DIR are completed at 1 and the
    // command words at 0.
    text +=
        "        esac\n"
        "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case $command in\n"
        "        play) ((positional == 0)) && COMPREPLY=($(compgen -W '" +
        joined(command_words()) +
        "' -- \"$cur\")) ;;\n"
        "        record) ((positional == 1)) && { compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "
        "\"$cur\")); } ;;\n"
        "        export-assets) ((positional == 1)) && { compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "
        "\"$cur\")); } ;;\n"
        "    esac\n"
        "}\n"
        "complete -F _echocube echocube\n";
    return text;
}

std::string zsh_completion() {
    std::string text =
        "#compdef echocube\n"
        "# zsh completion for echocube: its commands, their options, and the values the\n"
        "# options take. Made by the build from the program's own option table.\n"
        "local command=play i\n"
        "# The command: the first word after the options that names one (playing else).\n"
        "for ((i = 2; i < CURRENT; i++)); do\n"
        "  case $words[i] in\n"
        "    (--) break ;;\n"
        "    (-*) ;;\n"
        "    (*) [[ $words[i-1] != (";
    std::vector<std::string_view> valued;
    // The table's vector is gone after this loop, so the names kept in valued must view text that
    // the vector doesn't own.
    for (const OptionHelp& option : option_help()) {
        if (!option.value_name.empty()) valued.push_back(option.name);
    }
    // A word right after an option that takes a value is passed over as that value; the first
    // other word ends the search, whether or not it names a command.
    text += joined(valued, "|") + ") ]] && { case $words[i] in (" + joined(command_words(), "|") +
            ") command=$words[i] ;; esac; break } ;;\n"
            "  esac\n"
            "done\n"
            "local -a specs\n"
            "specs=(\n"
            "  '(- *)'{-h,--help}'[print the help]'\n"
            "  '(- *)--version[print the version and what the build holds]'\n"
            ")\n"
            "case $command in\n";
    for (const std::string_view command : Commands) {
        text += "  (" + std::string(command) + ")\n    specs+=(\n";
        for (const OptionHelp& option : options_of(command)) {
            // A flag becomes --name[text], an option with a value --name=[text]:VALUE:action,
            // where the '=' accepts the value after an equals sign or as the next word. Only the
            // description is escaped, so value names and choices must hold no quote or colon.
            std::string spec = std::string(option.name);
            const std::string description = zsh_description(option.help);
            if (option.value_name.empty()) {
                spec += "[" + description + "]";
            } else {
                spec += "=[" + description + "]:" + std::string(option.value_name) + ":";
                // The action offers the choices or completes folders; a lone space says that a
                // value is due but there is nothing to offer.
                if (!option.choices.empty()) spec.append("(").append(joined(option.choices)).append(")");
                else if (option.folder) spec += "_files -/";
                else spec += " ";
            }
            text += "      '" + spec + "'\n";
        }
        // _arguments counts the command's word as argument 1, so OUT and DIR are argument 2.
        if (command == "play") {
            text += "      '1:command:(" + joined(command_words()) + ")'\n";
        } else {
            text += "      '1:command:(" + std::string(command) + ")'\n";
            text += command == "record" ? "      '2:OUT:_files'\n" : "      '2:DIR:_files -/'\n";
        }
        text += "    ) ;;\n";
    }
    // With -S no options are offered after "--", which agrees with the search loop stopping there.
    text +=
        "esac\n"
        "_arguments -S : $specs\n";
    return text;
}

}  // namespace echocube::app
