#include "SpawnbarButton.h"

#include <Rastel/GraphicsBitmap.h>
#include <stdio.h>
#include <unistd.h>

SpawnbarButton::SpawnbarButton(
    const String& icon_path, const String& executable_path, GWidget* parent)
    : GButton(parent)
    , m_executable_path(executable_path)
{
    set_icon(GraphicsBitmap::load_from_file(icon_path, { 32, 32 }));
    resize({ 50, 50 });
    on_click = [this](GButton&) {
        // A failed fork starts nothing and, like the child's id, is not kept.
        if (fork() != 0)
            return;
        int rc = execl(m_executable_path.characters(), m_executable_path.characters(), nullptr);
        if (rc < 0)
            perror("execl");
        // The child must never return into the launcher's event loop; _exit
        // also keeps it from writing the parent's buffered stdout a second time.
        _exit(exec_failed_status);
    };
}

SpawnbarButton::~SpawnbarButton()
{
}
