/*
 * Pins the exact texts with which ArchiveNames judges entry names. One test asks the static
 * windows_hazard about single names, so its cases are independent; the other feeds one object a
 * sequence, where a verdict depends on the names added earlier.
 */
#include "format/zip_names.h"

#include <gtest/gtest.h>

namespace arcela_core::format {
namespace {

TEST(ArchiveNames, WindowsHazards) {
  struct Case {
    std::string name, why;
  };
  // The text quotes just the offending component, even a folder: "Aux/a" is reported for Aux.
  // Reserved names match in either case and with an extension, so con.txt is caught while CONSOLE
  // passes. The tab comes back escaped, as a backslash and a t.
  const std::vector<Case> cases = {
      {"p/CON", "\"CON\" is op Windows een gereserveerde naam"},
      {"p/con.txt", "\"con.txt\" is op Windows een gereserveerde naam"},
      {"Aux/a", "\"Aux\" is op Windows een gereserveerde naam"},
      {"p/COM1.log", "\"COM1.log\" is op Windows een gereserveerde naam"},
      {"p/lpt9", "\"lpt9\" is op Windows een gereserveerde naam"},
      {"p/dot.", "\"dot.\" eindigt op een punt of spatie"},
      {"p/space /a", "\"space \" eindigt op een punt of spatie"},
      {"p/a:b", "\"a:b\" bevat een teken dat Windows niet in een naam toelaat"},
      {"p/why?", "\"why?\" bevat een teken dat Windows niet in een naam toelaat"},
      {"p/tab\there", "\"tab\\there\" bevat een teken dat Windows niet in een naam toelaat"},
      {"p/CONSOLE", ""},
      {"p/COM0", ""},
      {"p/.hidden", ""},
      {"p/caf\xc3\xa9", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveNames::windows_hazard(c.name), c.why) << c.name;
}

// Each name against those before it, in order.
TEST(ArchiveNames, RepeatsClashesAndLetterCase) {
  ArchiveNames names;
  struct Step {
    std::string name, refusal, warning;
  };
  // Order matters: p/s/t/u makes both p/s and p/s/t folders, so either one is refused as a later
  // file.
  const std::vector<Step> steps = {
      {"p/a", "", ""},
      {"p/./a", "another entry has the same name", ""},
      {"p//a", "another entry has the same name", ""},
      {"./p/a", "another entry has the same name", ""},
      {"p/a/b", "its folder \"p/a\" is a file of another entry", ""},
      {"p/s/t/u", "", ""},
      {"p/s/t", "is a file and also the folder of another entry", ""},
      {"p/s", "is a file and also the folder of another entry", ""},
      {"p/A", "", "verschilt alleen in hoofdletters van een andere naam"},
      {"P/S/x", "", ""},  // folders of another case merge without loss
      {"P/a/x", "", "verschilt alleen in hoofdletters van een andere naam"},  // its folder P/a is the file p/a
      {".", "names no file", ""},
  };
  for (const auto& step : steps) {
    // Called once per step, as adding p/a a second time would itself be a repeat.
    auto verdict = names.add(step.name);
    EXPECT_EQ(verdict.refusal, step.refusal) << step.name;
    EXPECT_EQ(verdict.warning, step.warning) << step.name;
  }
}

}  // namespace
}  // namespace arcela_core::format
