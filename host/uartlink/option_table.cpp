#include "host/uartlink/option_table.h"

#include <algorithm>

#include "host/uartlink/failure.h"

namespace {

constexpr size_t kWidth = 80;
// Where an option's help begins on its line.
constexpr size_t kHelpColumn = 26;

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string written(const OptionSpec& option) {
    return "-" + option.key + (option.takesValue ? " " + option.value : "");
}

// `pieces` joined by spaces into lines of at most kWidth columns, the first opened by `first`,
// the others by `indent`; a piece longer than a line has one of its own.
std::string joined(const std::string& first, const std::vector<std::string>& pieces,
                   const std::string& indent) {
    std::string out = first;
    size_t lineStart = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
    // A first part that ends in a space is the indent of the first piece.
    bool lineEmpty = first.empty() || first.back() == ' ';
    for (const std::string& piece : pieces) {
        if (!lineEmpty && out.size() - lineStart + 1 + piece.size() > kWidth) {
            out += "\n";
            lineStart = out.size();
            out += indent;
            lineEmpty = true;
        }
        out += (lineEmpty ? "" : " ") + piece;
        lineEmpty = false;
    }
    return out + "\n";
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        const size_t space = std::min(text.find(' ', at), text.size());
        if (space > at) {
            found.push_back(text.substr(at, space - at));
        }
        at = space + 1;
    }
    return found;
}

// What a modifier without starters of its own goes with: its group's starters.
const std::vector<std::string>& goesWith(const OptionGroup& group, const OptionSpec& option) {
    return option.goesWith.empty() ? group.starters : option.goesWith;
}

bool isModifier(const OptionGroup& group, const OptionSpec& option) {
    return !group.starters.empty() && !contains(group.starters, option.key);
}

}  // namespace

std::string dashedList(const std::vector<std::string>& keys, const char* last) {
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == keys.size() ? last : ", ") + ("-" + keys[i]);
    }
    return text;
}

std::vector<OptionSpec> OptionTable::parserOptions() const {
    std::vector<OptionSpec> options;
    for (const OptionGroup& group : groups_) {
        for (const OptionSpec& option : group.options) {
            const bool known =
                std::any_of(options.begin(), options.end(),
                            [&option](const OptionSpec& taken) { return taken.key == option.key; });
            if (!known) {
                options.push_back(option);
            }
        }
    }
    return options;
}

std::vector<std::string> OptionTable::starters() const {
    std::vector<std::string> keys;
    for (const OptionGroup& group : groups_) {
        for (const OptionSpec& option : group.options) {
            if (contains(group.starters, option.key)) {
                keys.push_back(option.key);
            }
        }
    }
    return keys;
}

std::vector<std::string> OptionTable::startersOf(const std::string& key) const {
    std::vector<std::string> keys;
    for (const OptionGroup& group : groups_) {
        for (const OptionSpec& option : group.options) {
            if (option.key != key || !isModifier(group, option)) {
                continue;
            }
            for (const std::string& starter : goesWith(group, option)) {
                if (!contains(keys, starter)) {
                    keys.push_back(starter);
                }
            }
        }
    }
    return keys;
}

void OptionTable::refuseStrays(ICliParser& cli, const std::string& starter) const {
    for (const OptionGroup& group : groups_) {
        for (const OptionSpec& option : group.options) {
            if (!isModifier(group, option) || !cli.IsOptionSet(option.key)) {
                continue;
            }
            const std::vector<std::string> allowed = startersOf(option.key);
            if (!contains(allowed, starter)) {
                throw ToolFailure(kExitUsage,
                                  "-" + option.key + " goes with " + dashedList(allowed, " or "));
            }
        }
    }
}

std::string OptionTable::synopsis(const OptionSpec& starter) const {
    std::vector<std::string> modifiers;
    std::vector<std::string> shown;
    for (const OptionGroup& group : groups_) {
        for (const OptionSpec& option : group.options) {
            if (isModifier(group, option) && contains(goesWith(group, option), starter.key) &&
                !contains(shown, option.key)) {
                modifiers.push_back("[" + written(option) + "]");
                shown.push_back(option.key);
            }
        }
    }
    // A line breaks only between options.
    return joined("  " + written(starter), modifiers, std::string(4 + starter.key.size(), ' '));
}

std::string OptionTable::described(const OptionGroup& group, const OptionSpec& option) const {
    std::string left = "  " + written(option);
    left += left.size() + 2 > kHelpColumn ? "\n" + std::string(kHelpColumn, ' ')
                                          : std::string(kHelpColumn - left.size(), ' ');
    const std::string help =
        isModifier(group, option)
            ? "with " + dashedList(goesWith(group, option), " or ") + ": " + option.help
            : option.help;
    return joined(left, words(help), std::string(kHelpColumn, ' '));
}

std::string OptionTable::help(const std::string& header, const std::string& footer) const {
    std::string text = header + "JOB is one of:\n";
    for (const OptionGroup& group : groups_) {
        for (const OptionSpec& option : group.options) {
            if (contains(group.starters, option.key)) {
                text += synopsis(option);
            }
        }
    }
    text += "options:\n";
    for (const OptionGroup& group : groups_) {
        text += &group == &groups_.front() ? "" : "\n";
        for (const OptionSpec& option : group.options) {
            text += described(group, option);
        }
    }
    return text + footer;
}
