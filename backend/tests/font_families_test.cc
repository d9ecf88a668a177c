#include "platform/font_families.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillory::platform {
namespace {

namespace fsys = std::filesystem;

const fsys::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

// A fontconfig configuration that knows one folder of fonts and keeps its cache in
// the test's own folder, so neither the machine's fonts nor its caches take part.
class FontFamiliesTest : public ::testing::Test {
 protected:
  FontFamiliesTest() {
    std::string tmpl = (fsys::temp_directory_path() / "qfonts-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    fsys::create_directories(dir_ / "fonts");
  }
  ~FontFamiliesTest() override { fsys::remove_all(dir_); }

  fsys::path config() const {
    const fsys::path file = dir_ / "fonts.conf";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>"
                        << (dir_ / "fonts").string() << "</dir>\n<cachedir>"
                        << (dir_ / "cache").string() << "</cachedir>\n</fontconfig>\n";
    return file;
  }

  void add_font(const fsys::path& font) const {
    fsys::copy_file(font, dir_ / "fonts" / font.filename());
  }

  fsys::path dir_;
};

TEST_F(FontFamiliesTest, ListsEachFamilyOnceInOrderWithEveryNameOfAFace) {
  for (const char* file :
       {"DejaVuSerif.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansCondensed.ttf"}) {
    // deps/apt.txt installs them: a missing file is a broken set-up, not a reason to skip.
    ASSERT_TRUE(fsys::exists(kDejaVu / file))
        << file << " is missing: fonts-dejavu-core and fonts-dejavu-extra are not installed";
    add_font(kDejaVu / file);
  }
  auto families = font_families_from(config());
  ASSERT_TRUE(families) << families.error();
  // Regular and bold are one family; the condensed face also answers to its own name.
  EXPECT_EQ(*families,
            (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Condensed", "DejaVu Serif"}));
}

TEST_F(FontFamiliesTest, AFolderWithoutFontsGivesAnEmptyList) {
  auto families = font_families_from(config());
  ASSERT_TRUE(families) << families.error();
  EXPECT_TRUE(families->empty());
}

TEST_F(FontFamiliesTest, AMissingConfigurationIsAnErrorThatNamesIt) {
  const fsys::path missing = dir_ / "absent.conf";
  auto families = font_families_from(missing);
  ASSERT_FALSE(families);
  EXPECT_EQ(families.error(), "cannot read the font configuration " + missing.string());
}

}  // namespace
}  // namespace quillory::platform
