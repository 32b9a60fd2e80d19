// The dashboard's page: its files, built into the program (from
// dashboard/page/ by embed_assets.cmake) and served from memory, so there is
// nothing to install beside the program.
#pragma once

#include <span>
#include <string_view>

namespace kestan::dashboard {

struct Asset {
    std::string_view path;         // as requested: "/", "/dashboard.js", ...
    std::string_view contentType;  // with its character set
    std::string_view body;
};

std::span<const Asset> Assets();
// The asset served at `path`, or nullptr.
const Asset* FindAsset(std::string_view path);

}  // namespace kestan::dashboard
