#include "DisplayChoice.h"

#include "HeadlessDisplay.h"
#include "SdlModule.h"
#include "VncModule.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace spawn::display {

namespace {

// A front end's module, looked for next to the running program, then in the
// build folder it was made in: the first place where it loads and has every
// one of `entries`. Null, with why in `error`, when none does. Never unloaded
// (its thread may still run at exit).
void* load_module(const char* file, std::initializer_list<const char*> entries,
    const char* front_end, std::string& error)
{
    std::vector<std::string> places;
    std::error_code unknown;
    auto self = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (!unknown)
        places.push_back((self.parent_path() / file).string());
    places.push_back(std::string(SPAWN_DISPLAY_MODULE_DIR "/") + file);
    for (const std::string& path : places) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            error = why ? why : path + ": cannot be loaded";
            continue;
        }
        if (std::ranges::all_of(entries, [&](const char* entry) { return dlsym(handle, entry); }))
            return handle;
        error = path + ": not the " + front_end + " front end";
    }
    return nullptr;
}

template<typename Entry> Entry entry(void* module, const char* name)
{
    return module ? reinterpret_cast<Entry>(dlsym(module, name)) : nullptr;
}

// The SDL module, loaded at first need and kept for the process's life.
struct SdlModule {
    decltype(&spawn_display_sdl_create) create = nullptr;
    decltype(&spawn_display_sdl_usable) usable = nullptr;
    std::string error;
};

const SdlModule& sdl_module()
{
    static const SdlModule module = [] {
        SdlModule m;
        void* handle = load_module(sdl_module_file,
            { "spawn_display_sdl_create", "spawn_display_sdl_usable" }, "SDL", m.error);
        m.create = entry<decltype(m.create)>(handle, "spawn_display_sdl_create");
        m.usable = entry<decltype(m.usable)>(handle, "spawn_display_sdl_usable");
        return m;
    }();
    return module;
}

// The VNC module, likewise.
struct VncModule {
    decltype(&spawn_display_vnc_create) create = nullptr;
    std::string error;
};

const VncModule& vnc_module()
{
    static const VncModule module = [] {
        VncModule m;
        void* handle = load_module(vnc_module_file, { "spawn_display_vnc_create" }, "VNC", m.error);
        m.create = entry<decltype(m.create)>(handle, "spawn_display_vnc_create");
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

std::variant<DisplayChoice, std::string> parse_display_choice(std::string_view text)
{
    if (text == "sdl")
        return DisplayChoice { DisplayKind::Sdl, {} };
    if (text == "headless")
        return DisplayChoice { DisplayKind::Headless, {} };
    if (text == "vnc")
        return DisplayChoice { DisplayKind::Vnc, {} };
    if (text.starts_with("vnc=")) {
        auto parsed = parse_vnc_address(text.substr(4));
        if (auto* fault = std::get_if<std::string>(&parsed))
            return std::move(*fault);
        return DisplayChoice { DisplayKind::Vnc, std::move(std::get<VncSettings>(parsed)) };
    }
    return std::string(text) + " is not sdl, headless, vnc or vnc=ADDRESS:PORT";
}

DisplayKind default_display_kind(std::string* why_not_sdl)
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return DisplayKind::Headless;
    const SdlModule& sdl = sdl_module();
    char why[512] = "";
    if (sdl.usable && sdl.usable(why, sizeof why))
        return DisplayKind::Sdl;
    if (why_not_sdl) {
        // A display was named: what was tried, and why it gave no window.
        std::string named = set("WAYLAND_DISPLAY")
            ? std::string("WAYLAND_DISPLAY=") + std::getenv("WAYLAND_DISPLAY")
            : std::string("DISPLAY=") + std::getenv("DISPLAY");
        *why_not_sdl = named + " gives no window (" + (sdl.usable ? why : sdl.error) + ")";
    }
    return DisplayKind::Headless;
}

std::unique_ptr<Display> make_display(const DisplayChoice& choice, int width, int height)
{
    // The default is asked only when needed: asking may load the SDL module.
    switch (choice.kind ? *choice.kind : default_display_kind()) {
    case DisplayKind::Sdl: {
        const SdlModule& sdl = sdl_module();
        if (!sdl.create) {
            fprintf(stderr, "spawnhost: the SDL front end is missing: %s\n", sdl.error.c_str());
            return std::make_unique<UnavailableDisplay>("sdl");
        }
        return std::unique_ptr<Display>(sdl.create(width, height));
    }
    case DisplayKind::Vnc: {
        const VncModule& vnc = vnc_module();
        if (!vnc.create)
            return std::make_unique<UnavailableDisplay>("vnc", vnc.error);
        return std::unique_ptr<Display>(vnc.create(&choice.vnc, width, height));
    }
    case DisplayKind::Headless:
        break;
    }
    return std::make_unique<HeadlessDisplay>();
}

} // namespace spawn::display
