#pragma once

#include <Tul/TulString.h>
#include <gui/GButton.h>

// An icon button that starts one program as a child process when clicked.
class SpawnbarButton final : public GButton {
public:
    SpawnbarButton(const String& icon_path, const String& executable_path, GWidget* parent);
    virtual ~SpawnbarButton() override;

    // The status a child ends with when its program could not be started.
    static constexpr int exec_failed_status = 127;

private:
    String m_executable_path;
};
