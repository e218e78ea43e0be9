// The embedded page: exact lookups only, content types by extension, and a table that
// holds every file the document refers to.
#include "page/page_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace varko::page {
namespace {

TEST(PageFiles, RootIsTheStartDocument) {
  const auto root = find("/");
  const auto index = find("/index.html");
  ASSERT_TRUE(root && index);
  // Comparing the data pointers, not the text, requires both paths to lead to the same embedded
  // bytes; an equal second copy would fail.
  EXPECT_EQ(root->bytes.data(), index->bytes.data());
  EXPECT_EQ(root->contentType, "text/html; charset=utf-8");
  EXPECT_THAT(std::string(root->bytes), ::testing::HasSubstr("<title>Varko agents</title>"));
}

TEST(PageFiles, OnlyExactPathsAreFound) {
  // The explicit length keeps the trailing NUL: "/index.html" is 11 characters, so 12 includes it.
  // Without the length the string would end at the NUL and be the valid path, which is found.
  const std::string withNul("/index.html\0", 12);
  for (const std::string& path :
       {std::string(""), std::string("index.html"), std::string("//index.html"), std::string("/index.html/"),
        std::string("/./index.html"), std::string("/assets/../index.html"), std::string("/%2e%2e/index.html"),
        std::string("/%2E%2E/index.html"), std::string("/.%2e/index.html"), std::string("/%69ndex.html"),
        std::string("/index.html?x=1"), std::string("/INDEX.HTML"), std::string("/index.htm"), std::string("/assets"),
        std::string("/assets/"), std::string("/../dist/index.html"), std::string("\\index.html"), withNul}) {
    EXPECT_FALSE(find(path).has_value()) << path;
  }
}

TEST(PageFiles, EveryPathIsFoundWithItsType) {
  const auto all = paths();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(all.empty());
  EXPECT_THAT(all, ::testing::Contains("/index.html"));
  for (std::string_view p : all) {
    EXPECT_TRUE(p.starts_with("/")) << p;
    const auto f = find(p);
    ASSERT_TRUE(f) << p;
    // Ties the stored type to contentTypeFor, so the cases in the last test also hold for the
    // table's entries.
    EXPECT_EQ(f->contentType, contentTypeFor(p));
  }
}

TEST(PageFiles, TheDocumentsReferencesAreAllEmbedded) {
  if (isPlaceholder()) GTEST_SKIP() << "the page was not built into this binary";
  const std::string index(find("/")->bytes);
  // Captures what follows "./" in a quoted src or href: "./assets/a.js" gives "assets/a.js",
  // looked up as "/assets/a.js". References in another form, such as absolute URLs, do not match
  // and go unchecked.
  const std::regex reference(R"re((?:src|href)="\./([^"]+)")re");
  int references = 0;
  for (auto it = std::sregex_iterator(index.begin(), index.end(), reference); it != std::sregex_iterator(); ++it) {
    ++references;
    EXPECT_TRUE(find("/" + (*it)[1].str())) << (*it)[1].str();
  }
  // Without a minimum, a document whose references no longer match the pattern would pass with
  // none checked.
  EXPECT_GE(references, 2);  // at least the script and the style sheet
}

TEST(PageFiles, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the last extension counts, so "app.js.gz" is not a script, and the dot in "/v1.2/LICENSE"
  // belongs to a directory. Case is ignored here, though find is case-sensitive.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/index-3f2a.css", "text/css; charset=utf-8"},
      {"/assets/varko-mark-1.png", "image/png"},
      {"/assets/geist.woff2", "font/woff2"},
      {"/assets/serif.woff", "font/woff"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/data.json", "application/json"},
      {"/assets/blob", "application/octet-stream"},
      {"/assets/app.js.gz", "application/octet-stream"},
      {"/assets/index.CSS", "text/css; charset=utf-8"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/LICENSE", "application/octet-stream"},
      {"/v1.2/LICENSE", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeFor(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace varko::page
