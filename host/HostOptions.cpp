/*
 * Turns spawnhost's command line, together with the SPAWN_TRAP and SPAWN_VNC_PASSWORD variables,
 * into one HostOptions or an exit status. Plain options are bound straight to fields of the
 * result, while compound ones stay as text in locals that a validator checks during the parse.
 * Once the parse has succeeded, that text is taken apart again without repeating the error
 * handling, and the rules between options are applied. The VNC password is settled last, since it
 * depends on the display chosen and may come from a file or the environment.
 */
#include "HostOptions.h"

#include "abi/errno_table.h"
#include "automation/CommandDispatcher.h"
#include "automation/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace spawn {

namespace {

// The link names the running executable, so the root is found next to it whatever the working
// directory: /opt/spawn/spawnhost gives /opt/spawn/root. If the link can't be read, the plain
// relative "root" depends on the working directory instead.
std::string default_root()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "root";
    return (self.parent_path() / "root").string();
}

// "NUMBER<separator>NUMBER" with both parts whole numbers.
bool number_pair(const std::string& text, char separator, long long& first, long long& second)
{
    // Splits at the first separator, so "1024x768" gives 1024 and 768. The second part is parsed
    // only after the first has succeeded, so the outputs mean something only when the result is
    // true.
    auto at = text.find(separator);
    return at != std::string::npos && command_line::whole_number(text.substr(0, at), first)
        && command_line::whole_number(text.substr(at + 1), second);
}

// An error as --fail-call and --fail-open take it: the system's name for it
// (ENOENT) or its number, 1..4095.
std::optional<int> error_named(const std::string& text)
{
    // A text that parses as a number is settled here: "2" gives 2, while "0" and "4096" are
    // refused without being looked up as names.
    long long number = 0;
    if (command_line::whole_number(text, number))
        return number >= 1 && number <= 4095 ? std::optional<int>(int(number)) : std::nullopt;
// Expanded for each row of the table. The row's name gets an "E" in front, so NOENT matches the
// text "ENOENT". Code 0 is skipped because it would not be an error to inject.
#define SPAWN_HOST_ERROR_NAMED(code, name, description)                                            \
    if (code != 0 && text == "E" #name)                                                            \
        return code;
    SPAWN_ERRNO_TABLE(SPAWN_HOST_ERROR_NAMED)
#undef SPAWN_HOST_ERROR_NAMED
    return std::nullopt;
}

// Shared by the --fail-call and --fail-open validators, so both describe the same set that
// error_named accepts.
constexpr const char* error_words = "a name such as ENOENT or a number 1..4095";

// 2 to the 40th, 1099511627776 bytes (1 TiB). The help gives only the defaults; this bound appears
// in the message for a value out of range.
constexpr long long max_write_budget_bytes = 1ll << 40;
constexpr long long max_write_budget_files = 1000000;

// "BYTES[,FILES]" within their bounds; the fault, or "" (files left as they
// are when not given).
std::string parse_write_budget(const std::string& text, kernel::WritableLimits& limits)
{
    // "5000,20" sets both limits, "5000" only the bytes. Without a comma files stays 0 here, which
    // passes the range check below but is not stored.
    long long bytes = 0, files = 0;
    bool files_given = text.find(',') != std::string::npos;
    bool parsed = files_given ? number_pair(text, ',', bytes, files)
                              : command_line::whole_number(text, bytes);
    if (!parsed)
        return "'" + text + "' is not BYTES or BYTES,FILES";
    // The signed values are tested before the casts below, where -1 would turn into a huge
    // unsigned limit. Nothing is written to limits until both numbers have passed.
    if (bytes < 0 || bytes > max_write_budget_bytes || files < 0 || files > max_write_budget_files)
        return text + ": bytes must be 0.." + std::to_string(max_write_budget_bytes)
            + " and files 0.." + std::to_string(max_write_budget_files);
    limits.bytes = uint64_t(bytes);
    if (files_given)
        limits.files = uint64_t(files);
    return {};
}

} // namespace

std::variant<HostOptions, int> parse_host_options(int argc, char** argv)
{
    using command_line::number_in;
    // The app keeps references to this object, to config inside it and to the text locals below,
    // and writes to them while parsing. They must therefore stay in place until the parse has
    // returned.
    HostOptions options;
    auto& config = options.config;
    config.root_path = default_root();

    CLI::App app("Runs the guest program PROGRAM (a path inside the root, e.g. /bin/Spawnbar).\n"
                 "The host's exit status is the first program's.\n",
        "spawnhost");
    app.formatter(std::make_shared<command_line::Formatter>("PROGRAM [ARG...]"));
    // Options end at PROGRAM: what follows is the program's own.
    app.prefix_command();
    // The protocol number is read from the greeting itself, so --version can't disagree with what
    // an automation client is told.
    app.set_version_flag("--version",
        std::string("spawnhost ") + command_line::version + " (automation protocol "
            + std::to_string(
                automation::CommandDispatcher::greeting()["greeting"]["protocol"].get<int>())
            + ")");

    app.add_option("--root", config.root_path,
           "the guest's \"/\" (default: the root folder next to spawnhost)")
        ->type_name("DIR");
    app.add_option("--console", options.console_path, "write the debug console to FILE")
        ->type_name("FILE");
    // The braces in the flag's name give the value of a bare --trace, so it stores "all", while
    // --trace=open,read stores the list. Being a flag, it takes a value only after "=", so a
    // PROGRAM that follows is not swallowed. Empty means the flag was not given.
    std::string trace_calls;
    app.add_flag("--trace{all}", trace_calls,
           "print every system call as it is served; --trace=CALLS: only those\n"
           "(names and %groups, e.g. open,read or %file,%gui; !CALLS: all others)")
        ->type_name("CALLS");
    auto& trace = options.trace;
    app.add_flag("--trace-failed", trace.failed_only, "trace only the calls that failed");
    app.add_flag("--trace-time", trace.timestamps, "start each trace line with the time of day");
    app.add_flag("--trace-durations", trace.durations,
        "end each trace line with the seconds spent in the call, <0.000012>");
    // -1 stands for "not given", because 0 is a limit the user may ask for.
    long long string_limit = -1;
    app.add_option("--trace-string-limit", string_limit,
           "show at most N bytes of a buffer or an exec string in the trace\n(0 to "
               + std::to_string(kernel::max_trace_string_limit) + ", default "
               + std::to_string(kernel::TraceSettings {}.string_limit) + "; paths are shown whole)")
        ->type_name("N")
        ->check(number_in(0, static_cast<long long>(kernel::max_trace_string_limit)));
    app.add_flag("--trace-summary", trace.summary,
        "count calls, errors and time per call and print the table at the end\n"
        "(on its own: only the table)");
    // With TakeLast a repeated --trace-file replaces the earlier one; CLI11 would otherwise refuse
    // an option given twice that takes one value.
    app.add_option(
           "--trace-file", options.trace_file, "write the trace to FILE (default: standard error)")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--timeline", options.timeline_path,
           "record a timeline of calls, signals, input and repaints in FILE\n"
           "(trace-event JSON: open it in Perfetto or chrome://tracing)")
        ->type_name("FILE");
    // 0 stands for "not given"; the check starts at 1, so the user can't enter it.
    long long timeline_max_events = 0;
    app.add_option("--timeline-max-events", timeline_max_events,
           "stop recording the timeline after N events\n(1 to 1000000000, default "
               + std::to_string(kernel::Timeline::default_max_events) + ")")
        ->type_name("N")
        ->check(number_in(1, 1000000000));
    // The callback runs during the parse. A fault is thrown as CLI11's own validation error, so it
    // leaves the parser the same way as a failed check, and options.display is replaced only by a
    // choice that parsed.
    app.add_option_function<std::string>(
           "--display",
           [&options](const std::string& text) {
               auto parsed = display::parse_display_choice(text);
               if (auto* fault = std::get_if<std::string>(&parsed))
                   throw CLI::ValidationError("--display", *fault);
               options.display = std::move(std::get<display::DisplayChoice>(parsed));
           },
           "show the screen in a window (sdl), keep it in memory (headless), or serve\n"
           "it to VNC viewers (vnc[=ADDRESS:PORT], default 127.0.0.1:5900; port 0\n"
           "picks a free one); default: a window where a display is available")
        ->type_name("KIND");
    // Holds only the file's name. The password is read from it after the parse, once the display
    // kind is known.
    std::string vnc_password_file;
    app.add_option("--vnc-password-file", vnc_password_file,
           "VNC viewers must give the password in FILE's first line (at most 8 bytes;\n"
           "or set it in $SPAWN_VNC_PASSWORD); needed off the loopback address")
        ->type_name("FILE");
    // Kept as text because one option carries two numbers. The validator only judges it; the
    // numbers are stored after the parse.
    std::string screen;
    app.add_option("--screen", screen, "the screen's size, 64 to 8192 each (default 1024x768)")
        ->type_name("WxH")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // CLI11 takes a non-empty string from a validator as the error message and an
                // empty one as acceptance. The same holds for the other validators here.
                long long width = 0, height = 0;
                if (!number_pair(text, 'x', width, height))
                    return "'" + text + "' is not WIDTHxHEIGHT";
                if (width < 64 || height < 64 || width > 8192 || height > 8192)
                    return text + ": each side must be 64 to 8192";
                return {};
            },
            ""));
    app.add_option("--automation", options.automation_socket,
           "listen for automation commands on this Unix socket")
        ->type_name("SOCKET");
    // The option fills a vector, which would by default take the words after it as well. With
    // extra arguments off, "--env A=1 /bin/sh" leaves /bin/sh to be the PROGRAM.
    app.add_option(
           "--env", config.environment, "add to the first program's environment (repeatable)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // Only the first '=' counts, so "A=" and "A=b=c" pass, while "=b" is refused
                // because its name is empty.
                auto equals = text.find('=');
                if (equals == std::string::npos || equals == 0)
                    return "'" + text + "' is not NAME=VALUE";
                return {};
            },
            ""));
    app.add_option("--max-processes", config.max_processes,
           "limit on guest processes, 1 to 4096 (default 64)")
        ->type_name("N")
        ->check(number_in(1, 4096));
    std::string write_budget;
    app.add_option("--write-budget", write_budget,
           "what guests may keep in the root's writable part (all but /bin and /res),\n"
           "in bytes and files (default "
               + std::to_string(kernel::WritableLimits::default_bytes) + ","
               + std::to_string(kernel::WritableLimits::default_files)
               + "; what is there at start counts)")
        ->type_name("BYTES[,FILES]")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // A throwaway target: only the fault matters during validation, and
                // config.writable is filled after the parse.
                kernel::WritableLimits ignored;
                return parse_write_budget(text, ignored);
            },
            ""));
    // Needs a callback because giving the flag has to store false, where a plain bool flag would
    // store true.
    app.add_flag_function(
        "--no-pin", [&config](std::int64_t) { config.pin_to_one_cpu = false; },
        "let the host and its guests run on any processor\n"
        "(by default they share one: a served call is cheaper)");
    // Left empty when --trap is not given, which lets the environment variable have its turn after
    // the parse.
    std::string trap;
    app.add_option("--trap", trap,
           "how guests' calls reach the host: patch (default), seccomp or ptrace\n"
           "(the default may be set with SPAWN_TRAP)")
        ->type_name("ptrace|seccomp|patch")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return kernel::trap_mode_named(text)
                    ? ""
                    : "'" + text + "' is not ptrace, seccomp or patch";
            },
            ""));
    app.add_flag(
        "--end-with-first", config.end_with_first, "end every guest when the first program ends");
    app.add_option("--record", options.record_path,
           "write every input the window server gets, the idle points between, and\n"
           "the marks `spawnctl mark` asks for, to FILE (docs/replay.md)")
        ->type_name("FILE");
    app.add_option("--replay", options.replay_path,
           "boot FILE's program and feed it FILE's input, step by step, checking the\n"
           "screen at its marks (no PROGRAM: it comes from FILE; status 3: it differed)")
        ->type_name("FILE");
    // A bare --paint-flash stores "100" and --paint-flash=250 stores "250". Empty means not given,
    // and paint_flash_ms then keeps its 0, which is off.
    std::string paint_flash;
    app.add_flag("--paint-flash{100}", paint_flash,
           "outline every repainted part of the screen for 100 ms, or MS (1 to 60000);\n"
           "spawnctl paint-flash on|off toggles it")
        ->type_name("MS")
        ->check(number_in(1, 60000));
    std::string fail_call;
    app.add_option("--fail-call", fail_call,
           "answer every call NUMBER with error ERROR, a name such as ENOENT or a\n"
           "number (for tests; the trace marks the answer INJECTED)")
        ->type_name("NUMBER:ERROR")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // Splits at the first colon: "5:ENOENT" is call 5 and the error ENOENT. The error
                // part may be a name or a number, as error_named takes both.
                auto at = text.find(':');
                long long number = 0;
                if (at == std::string::npos
                    || !command_line::whole_number(text.substr(0, at), number))
                    return "'" + text + "' is not NUMBER:ERROR";
                if (number < 0 || number > 1023)
                    return text + ": the call number must be 0..1023";
                if (!error_named(text.substr(at + 1)))
                    return text + ": the error must be " + error_words;
                return {};
            },
            ""));

    app.add_option("--gdb", config.gdb.port,
           "serve the debugger's remote protocol on 127.0.0.1:PORT for one guest\n"
           "(0 to 65535; 0 picks a free port; the line on standard error names it)")
        ->type_name("PORT")
        ->check(number_in(0, 65535));
    app.add_option("--gdb-pid", config.gdb.pid,
           "debug the guest process N, 1 to 32767 (default: the first)")
        ->type_name("N")
        ->check(number_in(1, 32767));
    app.add_flag("--gdb-wait", config.gdb.wait_at_start,
        "hold the debugged process at its first instruction until the debugger\n"
        "lets it run");

    std::string fail_open;
    app.add_option("--fail-open", fail_open,
           "answer every open of the guest path PATH with error ERROR, a name such\n"
           "as ENOENT or a number (for tests; the trace marks the answer INJECTED)")
        ->type_name("PATH:ERROR")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // Splits at the last colon because a path may contain colons itself:
                // "/tmp/a:b:ENOENT" is the path "/tmp/a:b" and the error ENOENT. A colon at
                // position 0 would leave an empty path.
                auto at = text.rfind(':');
                if (at == std::string::npos || at == 0)
                    return "'" + text + "' is not PATH:ERROR";
                if (!error_named(text.substr(at + 1)))
                    return text + ": the error must be " + error_words;
                return {};
            },
            ""));

    // A negative status means carry on; 0 or more is the exit status, as after --help. The code
    // below relies on the validators having run by now.
    if (int status = command_line::parse(app, argc, argv); status >= 0)
        return status;
    // The order of preference is --trap, then a non-empty SPAWN_TRAP, then "patch". A value from
    // the environment has not been through the option's validator, so it is tested here; otherwise
    // the dereference below could meet an empty optional.
    if (trap.empty()) {
        const char* from_environment = getenv(trap_variable);
        trap = from_environment && *from_environment ? from_environment : "patch";
        if (!kernel::trap_mode_named(trap)) {
            fprintf(stderr, "spawnhost: %s: '%s' is not ptrace, seccomp or patch\n", trap_variable,
                trap.c_str());
            return 2;
        }
    }
    config.trap = *kernel::trap_mode_named(trap);
    // prefix_command leaves PROGRAM and its arguments here, but also an option it does not know. A
    // leading "--" is dropped, which allows a program name that starts with a dash. Otherwise a
    // dash on the first word marks an unknown option; later words are not looked at, since they
    // belong to the program.
    options.program = app.remaining();
    if (!options.program.empty() && options.program.front() == "--")
        options.program.erase(options.program.begin());
    else if (!options.program.empty() && options.program.front().starts_with("-"))
        return command_line::refuse(app, "unknown option " + options.program.front());
    // A recording brings its own program, screen and environment, so giving any of them beside
    // --replay is refused instead of being silently ignored.
    if (!options.replay_path.empty() && !options.program.empty())
        return command_line::refuse(
            app, "--replay: the program comes from the recording; give no PROGRAM");
    if (!options.replay_path.empty() && !options.record_path.empty())
        return command_line::refuse(app, "give --record or --replay, not both");
    if (!options.replay_path.empty() && (!screen.empty() || !config.environment.empty()))
        return command_line::refuse(
            app, "--replay: the screen and environment come from the recording");
    // Tested after the replay rules, because --replay is the one case where an empty program is
    // right.
    if (options.program.empty() && options.replay_path.empty())
        return command_line::refuse(app, "no PROGRAM given");
    // "all" needs no selection, so trace keeps the one it started with. Any other text is a list
    // of names and groups, checked here and not by a validator during the parse.
    if (!trace_calls.empty() && trace_calls != "all") {
        if (std::string fault = kernel::select_traced_calls(trace_calls, trace); !fault.empty())
            return command_line::refuse(app, "--trace: " + fault);
    }
    if (string_limit >= 0)
        trace.string_limit = static_cast<std::size_t>(string_limit);
    // The lines: asked for by any trace option but the summary's own.
    bool lines_asked = !trace_calls.empty() || trace.failed_only || trace.timestamps
        || trace.durations || string_limit >= 0;
    // --trace-summary alone gives lines false and traced true, so just the table is printed;
    // adding --trace-time turns the lines back on. With no trace option lines is true, but traced
    // stays false.
    trace.lines = lines_asked || !trace.summary;
    options.traced = lines_asked || trace.summary || !options.trace_file.empty();
    // Checked above; now taken apart.
    long long first = 0, second = 0;
    // An empty text, when --screen was not given, fails to parse and leaves the default size.
    // "800x600" stores 800 and 600; the validator's bound of 8192 makes the casts lossless.
    if (number_pair(screen, 'x', first, second)) {
        config.screen_width = static_cast<int>(first);
        config.screen_height = static_cast<int>(second);
    }
    // A limit without a timeline would have no effect, so it is refused.
    if (timeline_max_events > 0) {
        if (options.timeline_path.empty())
            return command_line::refuse(app, "--timeline-max-events: only with --timeline");
        options.timeline_max_events = static_cast<std::size_t>(timeline_max_events);
    }
    // Without --fail-call the text is empty, no colon is found and the fields keep their defaults.
    // Otherwise the split must match the validator's, since the dereference relies on error_named
    // having accepted the same part.
    if (auto at = fail_call.find(':'); at != std::string::npos) {
        command_line::whole_number(fail_call.substr(0, at), first);
        config.fail_call_number = static_cast<int>(first);
        config.fail_call_error = *error_named(fail_call.substr(at + 1));
    }
    if (!write_budget.empty())
        parse_write_budget(write_budget, config.writable); // checked above
    if (!paint_flash.empty())
        options.paint_flash_ms = std::stoi(paint_flash); // checked above
    // Searches from the end as the validator does; a search from the front would cut a path with a
    // colon in the wrong place.
    if (auto at = fail_open.rfind(':'); at != std::string::npos) {
        config.fail_open_path = fail_open.substr(0, at);
        config.fail_open_error = *error_named(fail_open.substr(at + 1));
    }
    // --gdb accepts 0 to 65535, so a negative port can only be the initial "not given". Port 0
    // counts as given, because it asks for a free port.
    if (config.gdb.port < 0 && (config.gdb.pid || config.gdb.wait_at_start))
        return command_line::refuse(app, "--gdb-pid and --gdb-wait need --gdb PORT");

    // The password: never on the command line, where every user sees it.
    const char* from_environment = std::getenv(vnc_password_variable);
    // The copy must come first: getenv points into the environment's own memory, which is wiped
    // next. A null pointer means the variable is unset, which is kept apart from set but empty.
    std::string password_variable = from_environment ? from_environment : "";
    // unsetenv drops the entry but need not clear its bytes, so they are overwritten before it.
    // Afterwards from_environment is only tested for null, as a sign that the variable was set.
    if (from_environment) {
        // Not passed on to anything spawnhost starts.
        explicit_bzero(const_cast<char*>(from_environment), password_variable.size());
        unsetenv(vnc_password_variable);
    }
    // Two sources would leave it unclear which password counts. The copy is handed to
    // forget_secret before this early return.
    if (!vnc_password_file.empty() && from_environment) {
        display::forget_secret(password_variable);
        return command_line::refuse(app,
            std::string("--vnc-password-file: give the password in a file or in $")
                + vnc_password_variable + ", not both");
    }
    auto& vnc = options.display.vnc;
    bool serves_vnc = options.display.kind == display::DisplayKind::Vnc;
    if (!vnc_password_file.empty() && !serves_vnc)
        return command_line::refuse(app, "--vnc-password-file: only for --display=vnc");
    // The file can only be given with a VNC display by this point. A password from the environment
    // is checked and stored whatever the display kind, so the variable may stay set for runs that
    // don't use VNC.
    if (!vnc_password_file.empty()) {
        auto read = display::read_vnc_password_file(vnc_password_file);
        if (!read.error.empty())
            return command_line::refuse(app, "--vnc-password-file: " + read.error);
        vnc.password = std::move(read.password);
    } else if (from_environment) {
        if (std::string fault = display::vnc_password_fault(password_variable); !fault.empty()) {
            display::forget_secret(password_variable);
            return command_line::refuse(
                app, std::string("$") + vnc_password_variable + ": " + fault);
        }
        vnc.password = std::move(password_variable);
    }
    // Comes last because it needs the password from whichever source was used. On a loopback
    // address an empty password is accepted; on any other it is refused.
    if (serves_vnc && vnc.password.empty() && !display::is_loopback_address(vnc.address))
        return command_line::refuse(app,
            "--display: a VNC screen on " + vnc.address
                + " (not a loopback address) needs a password (--vnc-password-file)");
    return options;
}

} // namespace spawn
