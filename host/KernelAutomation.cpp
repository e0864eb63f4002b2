#include "KernelAutomation.h"

namespace spawn::kernel {

std::vector<spawn::automation::ProcessInfo> KernelAutomation::list_processes()
{
    std::vector<spawn::automation::ProcessInfo> list;
    m_kernel.for_each_process([&](const Process& process) {
        spawn::automation::ProcessInfo info;
        info.pid = process.pid;
        info.parent = process.parent;
        info.arguments = process.arguments;
        info.state = process.state_name();
        for (auto& region : process.regions)
            info.regions.push_back(
                { region.name.empty() ? region.kind : region.name, region.address, region.size });
        list.push_back(std::move(info));
    });
    return list;
}

} // namespace spawn::kernel

namespace spawn::kernel {

std::optional<std::string> KernelAutomation::mark(const std::string& name)
{
    if (!m_recorder)
        return WindowServerTarget::mark(name);
    return m_recorder->mark(name, m_server.render_screen(true));
}

} // namespace spawn::kernel
