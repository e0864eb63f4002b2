#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace spawn::automation {

// What spawnctl prints for a reply to `command` (the request's "execute"):
// a table of windows, a tree of processes, indented JSON for anything else;
// nothing for an empty reply. `as_json` always gives the JSON.
std::string format_reply(const std::string& command, const nlohmann::json& value, bool as_json);

} // namespace spawn::automation
