#pragma once

// The automation commands, one row each (Commands.cpp): the request's name,
// the dispatcher's handler, and spawnctl's word for it with its arguments
// and help. The dispatcher, list-commands, spawnctl's command line and its
// --help all read this table: a new command is one row and one handler.

#include "common/Expected.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace spawn::automation {

class CommandDispatcher;

// spawnctl's words (the command's word first) to a request's arguments, or
// a message saying what is wrong with them. Relative paths are made
// absolute against `cwd`, since the host may run elsewhere.
using ClientArguments
    = Expected<nlohmann::json> (*)(const std::vector<std::string>& words, const std::string& cwd);

struct Command {
    std::string_view name; // the request's "execute"
    nlohmann::json (CommandDispatcher::*execute)(const std::string& name, const nlohmann::json&);
    // spawnctl: its word (empty: none; `raw` sends it), what follows the
    // word, and the help (a '\n' starts another line of it).
    std::string_view word;
    std::string_view usage;
    std::string_view help;
    ClientArguments arguments;
};

std::span<const Command> commands();
// By request name, or by spawnctl's word; null when there is none.
const Command* find_command(std::string_view name);
const Command* find_client_command(std::string_view word);

} // namespace spawn::automation
