#pragma once

// Files whose names the host makes up itself (beside a file the user named,
// such as a replay's pictures next to the recording), in a folder that
// someone else may write too. A name given by the user is the user's choice
// and is opened as given; a derived one must not let a link planted in its
// place decide what gets written (docs/security.md, "Files the host writes").

#include "common/Expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace spawn {

// Writes `bytes` as the file `path` names, never through a link: the bytes
// go to a fresh temporary file in the same folder (created exclusively, not
// following links), which then takes the name. Where the name is free it is
// taken only if it is still free at that moment; a regular file of this
// user (a previous run's) is replaced; anything else in its place (a
// symbolic link, dangling or not, a folder, a device, another user's file)
// is left as it is and the write refused. Nothing is ever written into an
// inode that was there before, so even a name swapped for a link between
// the check and the rename only loses that link.
//
// Fails with one line naming the path and saying why.
Expected<void> write_derived_file(const std::string& path, std::span<const uint8_t> bytes);

} // namespace spawn
