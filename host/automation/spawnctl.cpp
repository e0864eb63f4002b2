// spawnctl: drives a running system through its automation socket.

#include "ClientOutput.h"
#include "ClientRequest.h"
#include "CommandLine.h"
#include "ImageCompare.h"
#include "PngFile.h"
#include "WaitFor.h"

#include <unistd.h>
#include <wordexp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace spawn::automation;
namespace command_line = spawn::command_line;

namespace {

// The same numbers as the statuses that wait_for and print_events return, since run passes those
// on unchanged.
constexpr int done = 0, refused = 1, bad_command_line = 2;

// Lives for the whole run of the program, so the commands of a script share one connection and the
// global --json choice.
struct Client {
    std::string socket_path;
    bool as_json = false;
    Connection connection;
};

// compare A B [--fuzz N] [--diff OUT]: needs no system.
int compare(const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    long long fuzz = 0;
    std::string diff;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // An option in last place has no value and is taken for a file name: "compare a b --fuzz"
        // then counts three files and is refused.
        if ((args[i] == "--fuzz" || args[i] == "--diff") && i + 1 < args.size()) {
            if (args[i] == "--diff")
                diff = args[++i];
            else if (!command_line::whole_number(args[++i], fuzz) || fuzz < 0 || fuzz > 255)
                return command_line::refuse(
                    "spawnctl", "compare: --fuzz takes 0..255, not '" + args[i] + "'");
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2)
        return command_line::refuse(
            "spawnctl", "compare: expected A.png B.png [--fuzz N] [--diff OUT.png]");
    // An unreadable picture gives 2, because 1 is kept for pictures that were compared and differ.
    auto a = read_png(files[0]);
    if (!a) {
        std::cerr << "spawnctl: compare: " << a.error().message() << "\n";
        return bad_command_line;
    }
    auto b = read_png(files[1]);
    if (!b) {
        std::cerr << "spawnctl: compare: " << b.error().message() << "\n";
        return bad_command_line;
    }
    Comparison c = compare_images(*a, *b, static_cast<int>(fuzz));
    // Written whether or not the pictures match, and before the verdict is printed: if it cannot
    // be written, the command ends with 2 and no verdict.
    if (!diff.empty()) {
        auto written = write_png(diff, difference_image(*a, *b, static_cast<int>(fuzz)));
        if (!written) {
            std::cerr << "spawnctl: compare: " << written.error().message() << "\n";
            return bad_command_line;
        }
    }
    std::cout << describe_comparison(c, *a, *b, static_cast<int>(fuzz)) << "\n";
    return c.matches() ? done : refused;
}

// Opens the connection once, for the first command that needs the host.
int connect(Client& client)
{
    if (client.connection.is_open())
        return done;
    // Checked here and not while parsing options, because compare works without a socket.
    if (client.socket_path.empty())
        return command_line::refuse(
            "spawnctl", "no socket (give --socket PATH or set SPAWN_AUTOMATION)");
    if (auto opened = client.connection.open(client.socket_path); !opened) {
        std::cerr << "spawnctl: " << opened.error().message() << "\n";
        return refused;
    }
    return done;
}

// One command: a request to the host, or a comparison here.
int run(Client& client, std::vector<std::string> args)
{
    if (args.empty())
        return command_line::refuse("spawnctl", "no COMMAND given");
    if (args[0] == "compare")
        return compare(args);
    bool as_json = client.as_json;
    // Lets --json follow these two commands as well as precede them. It is removed so that
    // build_request sees the bare command.
    if ((args[0] == "windows" || args[0] == "processes") && args.size() == 2
        && args[1] == "--json") {
        as_json = true;
        args.pop_back();
    }
    // These talk to the host in several steps, so they skip build_request. The connection is
    // opened before their arguments are checked, so with no host a wrong argument is not what gets
    // reported.
    if (args[0] == "wait-for" || args[0] == "events") {
        if (int status = connect(client); status != done)
            return status;
        return args[0] == "events"
            ? print_events(client.connection, args, std::cout, std::cerr)
            : wait_for(client.connection, args, as_json, std::cout, std::cerr);
    }
    std::vector<char> cwd(4096);
    // If the folder cannot be read or its path does not fit the buffer, build_request gets an
    // empty string.
    if (!getcwd(cwd.data(), cwd.size()))
        cwd[0] = '\0';
    // Built before connecting, so a wrong command is reported even when no host is running.
    auto request = build_request(args, cwd.data());
    if (!request)
        return command_line::refuse("spawnctl", request.error().message());
    if (int status = connect(client); status != done)
        return status;
    const auto& req = *request;
    auto reply = client.connection.request(req);
    if (!reply) {
        std::cerr << "spawnctl: " << reply.error().message() << "\n";
        return refused;
    }
    const auto& r = *reply;
    if (r.contains("error")) {
        const auto& e = r["error"];
        std::cerr << "spawnctl: " << e.value("class", "Error") << ": " << e.value("desc", "")
                  << "\n";
        return refused;
    }
    // format_reply goes by the command name in the request, which need not be the word the user
    // typed.
    std::string command = req.value("execute", "");
    // A reply without "return" is printed whole.
    std::cout << format_reply(command, r.contains("return") ? r["return"] : r, as_json)
              << std::flush;
    return done;
}

// A script line's words, as a shell would split them (quotes, escapes,
// variables), never running commands.
std::optional<std::vector<std::string>> words(const std::string& line, std::string& error)
{
    wordexp_t expansion;
    // wordexp also expands ~ and wildcards such as *.png, so a script line can yield more words
    // than it shows.
    int status = wordexp(line.c_str(), &expansion, WRDE_NOCMD);
    if (status != 0) {
        error = status == WRDE_CMDSUB ? "command substitution is not run"
            : status == WRDE_BADCHAR  ? "a character such as | ; & < > needs quotes"
            : status == WRDE_SYNTAX   ? "unbalanced quotes"
                                      : "cannot split the line";
        // Of the failures, only running out of memory can leave words allocated, so only then is
        // there something to free.
        if (status == WRDE_NOSPACE)
            wordfree(&expansion);
        return std::nullopt;
    }
    // Copies the words into strings, because wordfree releases the array they point into.
    std::vector<std::string> out(expansion.we_wordv, expansion.we_wordv + expansion.we_wordc);
    wordfree(&expansion);
    return out;
}

// Runs the lines in order over one Client and stops at the first that does not return 0, passing
// its status on. A compare that finds a difference therefore ends the script too.
int run_script(Client& client, std::istream& in, const std::string& name)
{
    std::string line;
    // Blank and comment lines are counted as well, so the number in a message matches the line in
    // the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // Counting "\r" as blank lets empty lines with Windows line ends be skipped. A # starts a
        // comment here only as the first visible character.
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::string error;
        auto args = words(line, error);
        if (!args) {
            std::cerr << "spawnctl: " << name << ":" << number << ": " << error << "\n";
            return bad_command_line;
        }
        if (int status = run(client, *args); status != done) {
            std::cerr << "spawnctl: " << name << ":" << number << ": stopped at: " << line << "\n";
            return status;
        }
    }
    return done;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("Drives a running system through its automation socket.", "spawnctl");
    app.formatter(std::make_shared<command_line::Formatter>("COMMAND [ARG...]"));
    // Options end at COMMAND: what follows is the command's own.
    app.prefix_command();
    app.set_version_flag("--version", std::string("spawnctl ") + command_line::version);
    Client client;
    app.add_option(
           "-s,--socket", client.socket_path, "the automation socket (default: $SPAWN_AUTOMATION)")
        ->envname("SPAWN_AUTOMATION")
        ->type_name("PATH");
    app.add_flag("--json", client.as_json, "print every reply as JSON (windows, processes)");
    std::string script;
    app.add_option("-f,--file", script, "run the commands of FILE, or of standard input for -")
        ->type_name("FILE");
    app.footer(client_usage()
        + "\nExit status: 0 done, 1 the host refused or could not be reached (compare: the "
          "pictures differ), 2 a bad command line.");
    // A negative result means go on; zero or more is an exit status, and the program ends with it.
    if (int status = command_line::parse(app, argc, argv); status >= 0)
        return status;

    std::vector<std::string> args = app.remaining();
    // A leading "--" is dropped, so the command after it may begin with a dash. Without it, a
    // first word such as "--bogus" is an unknown option, since prefix_command leaves it among the
    // remaining words.
    if (!args.empty() && args.front() == "--")
        args.erase(args.begin());
    else if (!args.empty() && args.front().starts_with("-"))
        return command_line::refuse(app, "unknown option " + args.front());
    if (!script.empty()) {
        if (!args.empty())
            return command_line::refuse(app, "give a COMMAND or --file, not both");
        // The name passed along only labels the messages, as in "standard input:3: stopped at:
        // ...".
        if (script == "-")
            return run_script(client, std::cin, "standard input");
        std::ifstream in(script);
        if (!in) {
            std::cerr << "spawnctl: cannot read " << script << ": " << std::strerror(errno) << "\n";
            return bad_command_line;
        }
        return run_script(client, in, script);
    }
    return run(client, args);
}
