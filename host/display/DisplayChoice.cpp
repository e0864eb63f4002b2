#include "Display.h"
#include "HeadlessDisplay.h"
#include "SdlModule.h"
#include "VncModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace spawn::display {

namespace {

// The SDL module, loaded at first need and kept for the process's life (its
// thread may still run at exit). Looked for next to the running program,
// then in the build folder it was made in.
struct SdlModule {
    decltype(&spawn_display_sdl_create) create = nullptr;
    decltype(&spawn_display_sdl_usable) usable = nullptr;
    std::string error;
};

const SdlModule& sdl_module()
{
    static const SdlModule module = [] {
        SdlModule m;
        std::vector<std::string> places;
        std::error_code error;
        auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            places.push_back((self.parent_path() / kSdlModuleFile).string());
        places.push_back(std::string(SPAWN_DISPLAY_MODULE_DIR "/") + kSdlModuleFile);
        for (const std::string& path : places) {
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = dlerror();
                m.error = why ? why : path + ": cannot be loaded";
                continue;
            }
            m.create
                = reinterpret_cast<decltype(m.create)>(dlsym(handle, "spawn_display_sdl_create"));
            m.usable
                = reinterpret_cast<decltype(m.usable)>(dlsym(handle, "spawn_display_sdl_usable"));
            if (m.create && m.usable)
                return m;
            m.error = path + ": not the SDL front end";
            m.create = nullptr;
            m.usable = nullptr;
        }
        return m;
    }();
    return module;
}

// Stands in for a front end whose module is missing: it cannot start.
class UnavailableDisplay final : public Display {
public:
    explicit UnavailableDisplay(std::string name, std::string error = {})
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
    const SdlModule& sdl = sdl_module();
    return sdl.usable && sdl.usable() ? DisplayKind::Sdl : DisplayKind::Headless;
}

std::unique_ptr<Display> make_display(DisplayKind kind, int width, int height)
{
    if (kind == DisplayKind::Sdl) {
        const SdlModule& sdl = sdl_module();
        if (!sdl.create) {
            fprintf(stderr, "spawnhost: the SDL front end is missing: %s\n", sdl.error.c_str());
            return std::make_unique<UnavailableDisplay>("sdl");
        }
        return std::unique_ptr<Display>(sdl.create(width, height));
    }
    return std::make_unique<HeadlessDisplay>();
}

std::unique_ptr<Display> make_vnc_display(const VncSettings& settings, int width, int height)
{
    // Loaded at first need and kept, like the SDL module, from the same places.
    static const auto module = [] {
        std::pair<decltype(&spawn_display_vnc_create), std::string> m { nullptr, {} };
        std::vector<std::string> places;
        std::error_code error;
        auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            places.push_back((self.parent_path() / kVncModuleFile).string());
        places.push_back(std::string(SPAWN_DISPLAY_MODULE_DIR "/") + kVncModuleFile);
        for (const std::string& path : places) {
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = dlerror();
                m.second = why ? why : path + ": cannot be loaded";
                continue;
            }
            m.first
                = reinterpret_cast<decltype(m.first)>(dlsym(handle, "spawn_display_vnc_create"));
            if (m.first)
                return m;
            m.second = path + ": not the VNC front end";
        }
        return m;
    }();
    if (!module.first)
        return std::make_unique<UnavailableDisplay>("vnc", module.second);
    return std::unique_ptr<Display>(module.first(&settings, width, height));
}

} // namespace spawn::display
