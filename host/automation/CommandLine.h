#pragma once

// What spawnhost and spawnctl share about their command lines (parsed by
// CLI11): strict numbers, a usage line that names the program's operands, and
// errors as one line that ends in "try --help".

#include "WholeNumber.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <string>

namespace spawn::command_line {

// The host's version, shown by --version.
#ifndef SPAWN_VERSION
#define SPAWN_VERSION "0"
#endif
inline constexpr const char* version = SPAWN_VERSION;

// A validator for an integer option within [low, high]; the help says the
// range in words, next to the option's value name.
inline CLI::Validator number_in(long long low, long long high)
{
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            long long value = 0;
            if (!whole_number(text, value))
                return "'" + text + "' is not a whole number";
            if (value < low || value > high)
                return text + " is not in " + std::to_string(low) + ".." + std::to_string(high);
            return {};
        },
        "");
}

// CLI11's help with a usage line of our own ("PROGRAM [ARG...]").
class Formatter : public CLI::Formatter {
public:
    explicit Formatter(std::string operands)
        : m_operands(std::move(operands))
    {
        column_width(28);
    }
    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        (void)app;
        return "usage: " + name + " [OPTIONS] " + m_operands + "\n";
    }
    // A flag's default value ("--trace{all}") is ours to know, not the
    // reader's; a flag that takes a value shows it as "--paint-flash[=MS]"
    // (its type name).
    std::string make_option_name(const CLI::Option* option, bool positional) const override
    {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        if (name.find('{') == std::string::npos)
            return name;
        for (auto open = name.find('{'); open != std::string::npos; open = name.find('{'))
            name.erase(open, name.find('}', open) - open + 1);
        if (std::string value = option->get_type_name(); !value.empty())
            name += "[=" + value + "]";
        return name;
    }
    std::string make_option_opts(const CLI::Option* option) const override
    {
        if (CLI::Formatter::make_option_name(option, false).find('{') != std::string::npos)
            return {};
        return CLI::Formatter::make_option_opts(option);
    }

private:
    std::string m_operands;
};

// Parses argv into `app`. Returns -1 to go on, or the exit status: 0 after
// --help or --version (printed to standard output), 2 after a bad command
// line (one line on standard error).
inline int parse(CLI::App& app, int argc, char** argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s; try --help\n", app.get_name().c_str(), e.what());
        return 2;
    }
    return -1;
}

// A bad command line found after parsing, reported the same way.
inline int refuse(const std::string& program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s; try --help\n", program.c_str(), message.c_str());
    return 2;
}
inline int refuse(const CLI::App& app, const std::string& message)
{
    return refuse(app.get_name(), message);
}

} // namespace spawn::command_line
