/*
 * Turns a JSON reply into the text a user reads. format_reply picks the layout from the command
 * name and the shape of the value; windows and processes become rows of strings, which table()
 * aligns, and other values are dumped as indented JSON. Fields are looked up with defaults, so an
 * entry lacking some still gets its row.
 */
#include "ClientOutput.h"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace spawn::automation {

using nlohmann::json;

namespace {

// Columns padded to their widest cell, two spaces apart; the last is not padded.
std::string table(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Rows may differ in length: the list of widths only grows, and new columns start at
            // zero.
            widths.resize(std::max(widths.size(), row.size()));
            widths[i] = std::max(widths[i], row[i].size());
        }
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            // The padding fills the cell to its column's width plus two: "7" under "PID" gets 3 -
            // 1 + 2 = 4 spaces.
            if (i + 1 < row.size())
                out += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out += "\n";
    }
    return out;
}

std::string text(const json& value)
{
    // Strings print without their JSON quotes; a missing field whose default is json() prints as
    // null.
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

std::string windows_table(const json& windows)
{
    std::vector<std::vector<std::string>> rows { { "ID", "OWNER", "ACTIVE", "X", "Y", "WIDTH",
        "HEIGHT", "TITLE" } };
    for (const auto& w : windows) {
        const json& r = w.value("rect", json::object());
        rows.push_back({ text(w.value("id", json())), text(w.value("owner", json())),
            w.value("active", false) ? "*" : "", text(r.value("x", json())),
            text(r.value("y", json())), text(r.value("width", json())),
            text(r.value("height", json())), text(w.value("title", json(""))) });
    }
    return table(rows);
}

// Children under their parent, indented; processes whose parent is not
// listed are roots.
std::string processes_tree(const json& processes)
{
    // The pointers refer to elements of `processes`, so nothing is copied and the tree must be
    // printed before the caller lets go of it.
    std::map<long long, std::vector<const json*>> children;
    std::map<long long, bool> listed;
    for (const auto& p : processes)
        if (p.value("pid", json()).is_number_integer())
            listed[p["pid"].get<long long>()] = true;
    std::vector<const json*> roots;
    for (const auto& p : processes) {
        json parent = p.value("parent", json());
        // All pids were gathered first, so a child may be listed before its parent. A process
        // naming itself as parent becomes a root, since otherwise nothing would lead to it.
        if (parent.is_number_integer() && listed.count(parent.get<long long>())
            && parent != p.value("pid", json()))
            children[parent.get<long long>()].push_back(&p);
        else
            roots.push_back(&p);
    }
    std::vector<std::vector<std::string>> rows { { "PID", "STATE", "ARGUMENTS" } };
    std::map<long long, bool> shown;
    std::function<void(const json&, int)> add = [&](const json& p, int depth) {
        std::string arguments;
        for (const auto& a : p.value("arguments", json::array()))
            arguments += (arguments.empty() ? "" : " ") + text(a);
        json pid = p.value("pid", json());
        rows.push_back({ std::string(static_cast<std::size_t>(depth) * 2, ' ') + text(pid),
            text(p.value("state", json(""))), arguments });
        // A pid met again still gets its row, but its children are not printed a second time; this
        // also ends the recursion should repeated pids form a loop.
        if (!pid.is_number_integer() || shown[pid.get<long long>()])
            return;
        shown[pid.get<long long>()] = true;
        for (const json* child : children[pid.get<long long>()])
            add(*child, depth + 1);
    };
    for (const json* root : roots)
        add(*root, 0);
    return table(rows);
}

} // namespace

std::string format_reply(const std::string& command, const json& value, bool as_json)
{
    // An empty array goes on: list-windows with no windows still prints the heading row.
    if (value.is_object() && value.empty())
        return {};
    if (!as_json && value.is_array() && command == "list-windows")
        return windows_table(value);
    // activate, raise and close print the window as windows does.
    if (!as_json && value.is_object() && command.ends_with("-window"))
        return windows_table(json::array({ value }));
    if (!as_json && value.is_array() && command == "list-processes")
        return processes_tree(value);
    return value.dump(2) + "\n";
}

} // namespace spawn::automation
