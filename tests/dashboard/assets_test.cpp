// The page built into the program: every file it refers to is served, each
// with its content type, and nothing runs or loads from elsewhere.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "dashboard/assets.h"

namespace kestan::dashboard {
namespace {

TEST(DashboardAssets, ThePageAndEveryFileItRefersTo)
{
    const Asset* page = FindAsset("/");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->contentType, "text/html; charset=utf-8");
    EXPECT_EQ(FindAsset("/index.html")->body, page->body);
    const std::string html(page->body);
    const std::regex reference(R"re((?:src|href)="([^"]+)")re");
    int references = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        const std::string path = (*it)[1];
        EXPECT_EQ(path.front(), '/') << path << ": the page loads its own files only";
        EXPECT_NE(FindAsset(path), nullptr) << path;
        ++references;
    }
    EXPECT_EQ(references, 2);
    EXPECT_EQ(FindAsset("/dashboard.js")->contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(FindAsset("/dashboard.css")->contentType, "text/css; charset=utf-8");
    EXPECT_EQ(FindAsset("/missing.js"), nullptr);
    // No inline script, which the page's content policy would refuse.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST(DashboardAssets, TheFilesAreWholeAndExact)
{
    for (const Asset& asset : Assets()) {
        EXPECT_FALSE(asset.body.empty()) << asset.path;
        EXPECT_EQ(asset.body.find('\0'), std::string_view::npos) << asset.path;
    }
    EXPECT_TRUE(FindAsset("/")->body.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(FindAsset("/")->body.ends_with("</html>\n"));
}

}  // namespace
}  // namespace kestan::dashboard
