// Fuzzes what an automation client sends: one request line, parsed and
// dispatched against a target that answers with names a guest chose.

#include "automation/CommandDispatcher.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace spawn;
using namespace spawn::automation;

namespace {

// Answers at once and never writes a file (no image to write).
class Target final : public AutomationTarget {
public:
    explicit Target(std::string name)
        : m_name(std::move(name))
    {
    }
    void inject_input(const ws::InputEvent&) override { }
    std::vector<ws::WindowInfo> list_windows() override
    {
        return { { 1, 1, m_name, { 0, 0, 10, 10 }, true } };
    }
    std::vector<ProcessInfo> list_processes() override
    {
        return { { 1, 0, { m_name, "x" }, "running", { { m_name, 0x1000, 4096 } } } };
    }
    std::optional<ws::Image> capture_screen(bool) override { return std::nullopt; }
    std::optional<ws::Image> capture_window(int) override { return std::nullopt; }
    void when_idle(std::function<void()> done, std::function<bool()>) override { done(); }
    void quit(int) override { }

private:
    std::string m_name;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the request; what follows stands for the names
    // guests gave their windows, regions and arguments (any bytes).
    std::size_t newline = input.find('\n');
    std::string_view line = input.substr(0, newline);
    std::string name(newline == std::string_view::npos ? "" : input.substr(newline + 1));
    Target target(name);
    CommandDispatcher dispatcher(target, [](std::function<void()> work) { work(); });
    std::string reply = dispatcher.handle_line(line);
    // Every reply is one line of valid JSON.
    if (reply.find('\n') != std::string::npos || !nlohmann::json::accept(reply))
        __builtin_trap();
    return 0;
}
