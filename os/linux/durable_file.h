// Files whose new contents must survive a crash or a power cut whole: the
// old contents or the new, never a mixture or an empty file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestan::os {

// Writes `contents` to a temporary file beside `path`, flushes it to the
// disk, renames it over `path` and flushes the directory. False, with
// "FILE: the system's reason", when any step fails; `path` is then as it was.
bool ReplaceFileDurably(const std::filesystem::path& path, std::string_view contents, std::string* error);

}  // namespace kestan::os
