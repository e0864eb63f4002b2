#include "Display.h"
#include "HeadlessDisplay.h"
#include "SdlDisplay.h"

#include <SDL.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace spawn::display {

std::optional<DisplayKind> parse_display_kind(std::string_view text)
{
    if (text == "sdl")
        return DisplayKind::Sdl;
    if (text == "headless")
        return DisplayKind::Headless;
    if (text == "vnc")
        return DisplayKind::Vnc;
    return std::nullopt;
}

DisplayKind default_display_kind()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return DisplayKind::Headless;
    // A set variable can still name a server that is gone: try it. SDL then
    // falls back to drivers without windows (the console's, say): not a display.
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return DisplayKind::Headless;
    std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    SDL_Quit();
    return driver == "x11" || driver == "wayland" ? DisplayKind::Sdl : DisplayKind::Headless;
}

std::unique_ptr<Display> make_display(DisplayKind kind, int width, int height)
{
    if (kind == DisplayKind::Sdl)
        return std::make_unique<SdlDisplay>(width, height);
    return std::make_unique<HeadlessDisplay>();
}

namespace {

// Stands in for a front end whose module cannot be loaded: start() fails
// with the reason, as a front end that cannot run does.
class MissingDisplay final : public Display {
public:
    MissingDisplay(std::string name, std::string error)
        : m_name(std::move(name))
        , m_error(std::move(error))
    {
    }
    bool start(InputSink) override { return false; }
    void present(const ws::Image&, std::span<const ws::Rect>) override { }
    void stop() override { }
    std::string_view name() const override { return m_name; }
    std::string error() const override { return m_error; }

private:
    std::string m_name;
    std::string m_error;
};

} // namespace

std::unique_ptr<Display> make_vnc_display(const VncSettings& settings, int width, int height)
{
    // Next to the running executable, as the build and an install lay it out.
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::string path = (self.parent_path() / SPAWN_VNC_MODULE).string();
    // Loaded once and never unloaded: the display's code lives in it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return std::make_unique<MissingDisplay>("vnc", dlerror());
    using Create = Display* (*)(const VncSettings*, int, int);
    auto create = reinterpret_cast<Create>(dlsym(module, "spawn_vnc_display_create"));
    if (!create)
        return std::make_unique<MissingDisplay>("vnc", path + " is not the VNC front end");
    return std::unique_ptr<Display>(create(&settings, width, height));
}

} // namespace spawn::display
