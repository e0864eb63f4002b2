#include "SystemRoot.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

SystemRoot::SystemRoot(const std::vector<std::string>& left_out)
{
    m_path = (fs::temp_directory_path() / "spawn-root-XXXXXX").string();
    if (!mkdtemp(m_path.data()))
        throw std::runtime_error("mkdtemp");
    // The build's /tmp is not copied: other tests write and remove files
    // there while this copy is made.
    for (auto& entry : fs::directory_iterator(SPAWN_ROOT_PATH))
        if (entry.path().filename() != "tmp")
            fs::copy(entry.path(), fs::path(m_path) / entry.path().filename(),
                fs::copy_options::recursive);
    fs::create_directory(m_path + "/tmp");
    for (auto& file : left_out)
        fs::remove(host_path(file));
}

SystemRoot::~SystemRoot()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

} // namespace e2e
