#pragma once

// Reading a --timeline file back as a viewer would, for the tests: the
// events, the slices of each track, the steps of each flow.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace timeline_checks {

using nlohmann::json;
using Track = std::pair<long long, long long>; // pid, tid

inline Track track_of(const json& event)
{
    return { event.at("pid").get<long long>(), event.at("tid").get<long long>() };
}

// The file's events; fails the test unless it is the object form with a
// "traceEvents" array. Invalid UTF-8 anywhere is a parse error too.
inline json read_events(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    json document = json::parse(text.str(), nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << path << " is not JSON:\n"
                                          << text.str().substr(0, 4000);
    if (document.is_discarded() || !document.contains("traceEvents")
        || !document["traceEvents"].is_array()) {
        ADD_FAILURE() << "no traceEvents array";
        return json::array();
    }
    return document["traceEvents"];
}

struct Slice {
    std::string name;
    double start = 0, end = 0;
    json args;
};

// Checks what every viewer relies on: timestamps never go back on a track,
// every "E" ends the "B" open on its track (same name), and nothing stays
// open at the end. Returns each track's slices (X, and B/E pairs).
inline std::map<Track, std::vector<Slice>> check_tracks(const json& events)
{
    std::map<Track, double> last;
    std::map<Track, std::vector<Slice>> open, slices;
    for (const json& e : events) {
        Track track = track_of(e);
        double ts = e.at("ts").get<double>();
        auto seen = last.find(track);
        EXPECT_TRUE(seen == last.end() || seen->second <= ts)
            << "time goes back on track " << track.first << ": " << e.dump();
        last[track] = ts;
        std::string phase = e.at("ph");
        if (phase == "X")
            slices[track].push_back({ e.at("name"), ts, ts + e.at("dur").get<double>(),
                e.value("args", json::object()) });
        if (phase == "B")
            open[track].push_back({ e.at("name"), ts, ts, e.value("args", json::object()) });
        if (phase == "E") {
            if (open[track].empty()) {
                ADD_FAILURE() << "an end without a beginning: " << e.dump();
                continue;
            }
            Slice slice = open[track].back();
            open[track].pop_back();
            EXPECT_EQ(slice.name, e.at("name").get<std::string>());
            slice.end = ts;
            slice.args.update(e.value("args", json::object()));
            slices[track].push_back(slice);
        }
    }
    for (auto& [track, left] : open)
        EXPECT_TRUE(left.empty()) << left.size() << " slices left open on track " << track.first;
    return slices;
}

// The name of the slice of `track` that `ts` lies in, innermost (latest
// started) first; "" when none.
inline std::string slice_around(
    const std::map<Track, std::vector<Slice>>& slices, Track track, double ts)
{
    auto it = slices.find(track);
    if (it == slices.end())
        return "";
    const Slice* found = nullptr;
    for (const Slice& s : it->second)
        if (s.start <= ts && ts <= s.end && (!found || s.start >= found->start))
            found = &s;
    return found ? found->name : "";
}

// The events of `category` with a matching phase and name.
inline std::vector<json> select(const json& events, const std::string& phase,
    const std::string& name = "", const std::string& category = "")
{
    std::vector<json> found;
    for (const json& e : events)
        if (e.at("ph") == phase && (name.empty() || e.value("name", "") == name)
            && (category.empty() || e.value("cat", "") == category))
            found.push_back(e);
    return found;
}

} // namespace timeline_checks
