// Code the docs quote is the code that builds: every fenced block marked
// `<!-- quoted from PATH -->` in a doc must appear, line for line, in PATH.
// The worked example of adding a call cannot drift from the sources.

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Quote {
    std::string source; // repository-relative
    std::string code; // the block's lines, its indentation removed
    int line; // in the doc
};

// The quoted blocks of a doc, each with the indentation of its fence taken
// off every line (a block inside a list item is indented with it).
std::vector<Quote> quotes_in(const std::string& doc)
{
    std::vector<Quote> quotes;
    std::istringstream lines(doc);
    std::string line, source;
    int number = 0;
    const std::string marker = "<!-- quoted from ";
    while (std::getline(lines, line)) {
        ++number;
        if (auto at = line.find(marker); at != std::string::npos) {
            source = line.substr(at + marker.size());
            source = source.substr(0, source.find(" -->"));
            continue;
        }
        auto fence = line.find("```");
        if (source.empty() || fence == std::string::npos)
            continue;
        Quote quote { source, {}, number };
        while (std::getline(lines, line)) {
            ++number;
            if (line.find("```") != std::string::npos)
                break;
            quote.code += (line.size() >= fence ? line.substr(fence) : std::string()) + "\n";
        }
        quotes.push_back(quote);
        source.clear();
    }
    return quotes;
}

// Whether `code`'s lines appear in `text` as a run of lines, each of them
// whole, whatever the text's own indentation of the run.
bool contains_lines(const std::string& text, const std::string& code)
{
    auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        return s;
    };
    std::vector<std::string> text_lines, code_lines;
    std::istringstream t(text), c(code);
    for (std::string l; std::getline(t, l);)
        text_lines.push_back(trim(l));
    for (std::string l; std::getline(c, l);)
        code_lines.push_back(trim(l));
    if (code_lines.empty())
        return false;
    for (size_t start = 0; start + code_lines.size() <= text_lines.size(); ++start) {
        size_t i = 0;
        while (i < code_lines.size() && text_lines[start + i] == code_lines[i])
            ++i;
        if (i == code_lines.size())
            return true;
    }
    return false;
}

TEST(Docs, EveryQuotedBlockIsInTheSourceItNames)
{
    for (const char* doc : { "docs/platform.md" }) {
        auto quotes = quotes_in(read_file(std::string(SPAWN_SOURCE_DIR) + "/" + doc));
        EXPECT_GE(quotes.size(), 4u) << doc << ": the worked example's quotes are gone";
        for (const Quote& quote : quotes) {
            std::string source = read_file(std::string(SPAWN_SOURCE_DIR) + "/" + quote.source);
            ASSERT_FALSE(source.empty())
                << doc << ":" << quote.line << ": no file " << quote.source;
            EXPECT_TRUE(contains_lines(source, quote.code))
                << doc << ":" << quote.line << ": not in " << quote.source << ":\n"
                << quote.code;
        }
    }
}

} // namespace
